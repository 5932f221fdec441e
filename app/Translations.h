#pragma once

#include <QTranslator>

// The program's texts and Qt's own in one language, installed for as long as the object
// lives: Chinese, or English for every other language (also where the texts in the code are
// Chinese). Qt's own Chinese catalogue lacks a few texts its file dialogs show, and calls a
// folder a directory; the program's catalogue carries those texts and wins. GUI thread.
class Translations {
public:
    explicit Translations(bool chinese);
    ~Translations();
    Translations(const Translations&) = delete;
    Translations& operator=(const Translations&) = delete;

private:
    QTranslator m_program;
    QTranslator m_qt;
    bool m_programInstalled = false;
    bool m_qtInstalled = false;
};
