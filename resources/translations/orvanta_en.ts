<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>ContentView</name>
    <message>
        <source>File Name</source>
        <translation>File Name</translation>
    </message>
    <message>
        <source>Creation Date</source>
        <translation>Creation Date</translation>
    </message>
    <message>
        <source>Modification Date</source>
        <translation>Modification Date</translation>
    </message>
    <message>
        <source>Rating</source>
        <translation>Rating</translation>
    </message>
    <message>
        <source>Ascending</source>
        <translation>Ascending</translation>
    </message>
    <message>
        <source>Descending</source>
        <translation>Descending</translation>
    </message>
    <message>
        <location filename="../../app/ContentView.cpp" line="190"/>
        <source>Toolbar</source>
        <translation>Toolbar</translation>
    </message>
    <message>
        <location filename="../../app/ContentView.cpp" line="205"/>
        <source>Refresh</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <location filename="../../app/ContentView.cpp" line="210"/>
        <location filename="../../app/ContentView.cpp" line="289"/>
        <source>Hide Info Panel</source>
        <translation>Hide Info Panel</translation>
    </message>
    <message>
        <location filename="../../app/ContentView.cpp" line="216"/>
        <source>Search Photos</source>
        <translation>Search Photos</translation>
    </message>
    <message>
        <location filename="../../app/ContentView.cpp" line="233"/>
        <location filename="../../app/ContentView.cpp" line="256"/>
        <location filename="../../app/ContentView.cpp" line="257"/>
        <source>Sort</source>
        <translation>Sort</translation>
    </message>
    <message>
        <location filename="../../app/ContentView.cpp" line="234"/>
        <source>Sort by</source>
        <translation>Sort by</translation>
    </message>
    <message>
        <location filename="../../app/ContentView.cpp" line="244"/>
        <source>Order</source>
        <translation>Order</translation>
    </message>
    <message>
        <location filename="../../app/ContentView.cpp" line="289"/>
        <source>Show Info Panel</source>
        <translation>Show Info Panel</translation>
    </message>
</context>
<context>
    <name>OrvantaApp</name>
    <message>
        <location filename="../../app/OrvantaApp.cpp" line="73"/>
        <source>Settings</source>
        <translation>Settings</translation>
    </message>
    <message>
        <location filename="../../app/OrvantaApp.cpp" line="128"/>
        <location filename="../../app/OrvantaApp.cpp" line="181"/>
        <source>About Orvanta</source>
        <translation>About Orvanta</translation>
    </message>
    <message>
        <location filename="../../app/OrvantaApp.cpp" line="132"/>
        <source>检查更新...</source>
        <translation>Check for Updates...</translation>
    </message>
    <message>
        <location filename="../../app/OrvantaApp.cpp" line="145"/>
        <source>Settings...</source>
        <translation>Settings...</translation>
    </message>
    <message>
        <location filename="../../app/OrvantaApp.cpp" line="152"/>
        <source>Quit Orvanta</source>
        <translation>Quit Orvanta</translation>
    </message>
    <message>
        <location filename="../../app/OrvantaApp.cpp" line="161"/>
        <source>File</source>
        <translation>File</translation>
    </message>
    <message>
        <location filename="../../app/OrvantaApp.cpp" line="162"/>
        <source>New Window</source>
        <translation>New Window</translation>
    </message>
    <message>
        <location filename="../../app/OrvantaApp.cpp" line="166"/>
        <source>Close Window</source>
        <translation>Close Window</translation>
    </message>
    <message>
        <location filename="../../app/OrvantaApp.cpp" line="171"/>
        <source>Help</source>
        <translation>Help</translation>
    </message>
    <message>
        <location filename="../../app/OrvantaApp.cpp" line="172"/>
        <source>帮助</source>
        <translation>Orvanta Help</translation>
    </message>
</context>
<context>
    <name>PhotoGridItemView</name>
    <message>
        <location filename="../../app/grid/TileDecorations.cpp" line="37"/>
        <source>VIDEO</source>
        <translation>VIDEO</translation>
    </message>
</context>
<context>
    <name>SearchResultsView</name>
    <message>
        <location filename="../../app/grid/SearchResultsView.cpp" line="155"/>
        <location filename="../../app/grid/SearchResultsView.cpp" line="231"/>
        <source>Select a folder to view media files.</source>
        <translation>Select a folder to view media files.</translation>
    </message>
    <message>
        <location filename="../../app/grid/SearchResultsView.cpp" line="162"/>
        <location filename="../../app/grid/SearchResultsView.cpp" line="233"/>
        <source>搜索中...</source>
        <translation>Searching...</translation>
    </message>
    <message>
        <location filename="../../app/grid/SearchResultsView.cpp" line="169"/>
        <location filename="../../app/grid/SearchResultsView.cpp" line="235"/>
        <source>没有找到匹配的图片</source>
        <translation>No matching photos found</translation>
    </message>
    <message>
        <location filename="../../app/grid/SearchResultsView.cpp" line="170"/>
        <source>尝试使用不同的关键词</source>
        <translation>Try different keywords</translation>
    </message>
    <message>
        <location filename="../../app/grid/SearchResultsView.cpp" line="259"/>
        <source>该标签下没有媒体文件</source>
        <translation>No media files with this tag</translation>
    </message>
    <message>
        <location filename="../../app/grid/SearchResultsView.cpp" line="263"/>
        <source>No media files with this rating</source>
        <translation>No media files with this rating</translation>
    </message>
    <message>
        <location filename="../../app/grid/SearchResultsView.cpp" line="267"/>
        <source>No media files in this folder</source>
        <translation>No media files in this folder</translation>
    </message>
</context>
</TS>
