// The flow layout's row rule, on plain sizes and on real widgets.

#include "viewer/FlowLayout.h"

#include <QTest>
#include <QWidget>
#include <limits>

namespace {

using Sizes = QList<QSizeF>;
using Points = QList<QPointF>;

// A widget whose size hint is fixed.
class Block : public QWidget {
public:
    Block(QSize hint, QWidget* parent) : QWidget(parent), m_hint(hint) {}
    QSize sizeHint() const override { return m_hint; }

private:
    QSize m_hint;
};

// An infinite width means no limit: everything goes on one row, and the reported width stays
// infinite.
constexpr qreal infinity = std::numeric_limits<qreal>::infinity();

} // namespace

class tst_FlowLayout : public QObject {
    Q_OBJECT

private slots:
    void arrange_data();
    void arrange();
    void placesWidgets();
    void hiddenWidgetsTakeNoPlace();
    void movesAWidgetWithinTheLayout();
};

// Each row gives item sizes, the available width, the expected top-left of each item and the total
// size; arrange is called with both spacings set to 8.
void tst_FlowLayout::arrange_data()
{
    QTest::addColumn<Sizes>("sizes");
    QTest::addColumn<qreal>("width");
    QTest::addColumn<Points>("origins");
    QTest::addColumn<QSizeF>("size");

    // With the 8 gap the origins are 0, 50 + 8 = 58 and 58 + 60 + 8 = 126. Together with the
    // 70-wide last item this spans 196, the sizeHint width seen later with real widgets.
    const Sizes three{{50, 28}, {60, 28}, {70, 28}};
    QTest::newRow("nothing") << Sizes{} << qreal(300) << Points{} << QSizeF(300, 0);
    QTest::newRow("nothing, no width") << Sizes{} << infinity << Points{} << QSizeF(infinity, 0);
    QTest::newRow("one row in 300")
        << three << qreal(300) << Points{{0, 0}, {58, 0}, {126, 0}} << QSizeF(300, 28);
    // 50 + 60 = 110 fits 120 (the gap is not tested); 118 + 70 does not.
    QTest::newRow("two rows in 120")
        << three << qreal(120) << Points{{0, 0}, {58, 0}, {0, 36}} << QSizeF(120, 64);
    // The 200-wide item gets a row of its own at y 20 + 8 = 28, and the item after it wraps again
    // to y 56. The height is 3 × 20 + 2 × 8 = 76, and the width stays 100, not 200.
    QTest::newRow("too wide stands alone") << Sizes{{30, 20}, {200, 20}, {30, 20}} << qreal(100)
                                           << Points{{0, 0}, {0, 28}, {0, 56}} << QSizeF(100, 76);
    // An oversized first item takes the first row; no empty row is left before it.
    QTest::newRow("too wide first")
        << Sizes{{200, 20}, {30, 20}} << qreal(100) << Points{{0, 0}, {0, 28}} << QSizeF(100, 48);
    // 40 + 60 = 100 = W: stays, ending 8 past the edge.
    QTest::newRow("exact fit without the gap")
        << Sizes{{40, 20}, {60, 20}} << qreal(100) << Points{{0, 0}, {48, 0}} << QSizeF(100, 20);
    // A row is as tall as its tallest item, 28, so the next row starts at 28 + 8 = 36 and the
    // total height is 36 + 10 = 46.
    QTest::newRow("mixed heights") << Sizes{{40, 20}, {40, 28}, {90, 10}} << qreal(100)
                                   << Points{{0, 0}, {48, 0}, {0, 36}} << QSizeF(100, 46);
    QTest::newRow("no width: one row")
        << three << infinity << Points{{0, 0}, {58, 0}, {126, 0}} << QSizeF(infinity, 28);
}

void tst_FlowLayout::arrange()
{
    QFETCH(Sizes, sizes);
    QFETCH(qreal, width);
    const FlowLayout::Arrangement arrangement = FlowLayout::arrange(sizes, width, 8, 8);
    QTEST(arrangement.origins, "origins");
    QFETCH(QSizeF, size);
    // Compared side by side: the fuzzy size comparison cannot take infinity.
    QCOMPARE(arrangement.size.width(), size.width());
    QCOMPARE(arrangement.size.height(), size.height());
}

void tst_FlowLayout::placesWidgets()
{
    QWidget host;
    // The layout is installed on host, and host owns both the layout and the blocks, so nothing is
    // deleted by hand.
    auto* flow = new FlowLayout(8, 8, &host);
    QList<Block*> blocks;
    for (int width : {50, 60, 70}) {
        blocks.append(new Block(QSize(width, 28), &host));
        flow->addWidget(blocks.last());
    }
    QVERIFY(flow->hasHeightForWidth());
    // heightForWidth follows the same rule: one row (28) at 300, and two rows (28 + 8 + 28 = 64)
    // at 120.
    QCOMPARE(flow->heightForWidth(300), 28);
    QCOMPARE(flow->heightForWidth(120), 64);
    QCOMPARE(flow->sizeHint(), QSize(196, 28));

    // setGeometry shifts the arranged origins by the rectangle's top-left: (0,0), (58,0) and
    // (0,36) become (10,5), (68,5) and (10,41), and each widget gets its size hint.
    flow->setGeometry(QRect(10, 5, 120, 64));
    QCOMPARE(blocks[0]->geometry(), QRect(10, 5, 50, 28));
    QCOMPARE(blocks[1]->geometry(), QRect(68, 5, 60, 28));
    QCOMPARE(blocks[2]->geometry(), QRect(10, 41, 70, 28));
}

void tst_FlowLayout::hiddenWidgetsTakeNoPlace()
{
    QWidget host;
    auto* flow = new FlowLayout(8, 8, &host);
    auto* first = new Block(QSize(50, 28), &host);
    auto* hidden = new Block(QSize(60, 28), &host);
    auto* last = new Block(QSize(70, 28), &host);
    for (QWidget* w :
         {static_cast<QWidget*>(first), static_cast<QWidget*>(hidden), static_cast<QWidget*>(last)})
        flow->addWidget(w);
    host.show();
    hidden->hide();
    flow->setGeometry(QRect(0, 0, 300, 28));
    // The hidden widget leaves no gap, so the last block lands at 50 + 8 = 58, where the hidden
    // one would stand.
    QCOMPARE(last->geometry().topLeft(), QPoint(58, 0));
}

void tst_FlowLayout::movesAWidgetWithinTheLayout()
{
    QWidget host;
    auto* flow = new FlowLayout(8, 8, &host);
    auto* a = new Block(QSize(50, 28), &host);
    auto* b = new Block(QSize(60, 28), &host);
    flow->addWidget(a);
    flow->addWidget(b);
    // Inserting a widget the layout already holds moves it instead of adding a second entry: the
    // count stays 2 and the order becomes b, a.
    flow->insertWidget(0, b);
    QCOMPARE(flow->count(), 2);
    QCOMPARE(flow->itemAt(0)->widget(), b);
    QCOMPARE(flow->itemAt(1)->widget(), a);
    flow->setGeometry(QRect(0, 0, 300, 28));
    // a now follows b: 60 + 8 = 68.
    QCOMPARE(a->geometry().topLeft(), QPoint(68, 0));
}

QTEST_MAIN(tst_FlowLayout)
#include "tst_flowlayout.moc"
