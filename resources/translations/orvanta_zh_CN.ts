<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>ContentView</name>
    <message>
        <source>File Name</source>
        <translation>文件名</translation>
    </message>
    <message>
        <source>Creation Date</source>
        <translation>创建日期</translation>
    </message>
    <message>
        <source>Modification Date</source>
        <translation>修改日期</translation>
    </message>
    <message>
        <source>Rating</source>
        <translation>评分</translation>
    </message>
    <message>
        <source>Ascending</source>
        <translation>升序</translation>
    </message>
    <message>
        <source>Descending</source>
        <translation>降序</translation>
    </message>
    <message>
        <location filename="../../app/ContentView.cpp" line="190"/>
        <source>Toolbar</source>
        <translation>工具栏</translation>
    </message>
    <message>
        <location filename="../../app/ContentView.cpp" line="205"/>
        <source>Refresh</source>
        <translation>刷新</translation>
    </message>
    <message>
        <location filename="../../app/ContentView.cpp" line="210"/>
        <location filename="../../app/ContentView.cpp" line="289"/>
        <source>Hide Info Panel</source>
        <translation>隐藏信息面板</translation>
    </message>
    <message>
        <location filename="../../app/ContentView.cpp" line="216"/>
        <source>Search Photos</source>
        <translation>搜索照片</translation>
    </message>
    <message>
        <location filename="../../app/ContentView.cpp" line="233"/>
        <location filename="../../app/ContentView.cpp" line="256"/>
        <location filename="../../app/ContentView.cpp" line="257"/>
        <source>Sort</source>
        <translation>排序</translation>
    </message>
    <message>
        <location filename="../../app/ContentView.cpp" line="234"/>
        <source>Sort by</source>
        <translation>排序方式</translation>
    </message>
    <message>
        <location filename="../../app/ContentView.cpp" line="244"/>
        <source>Order</source>
        <translation>顺序</translation>
    </message>
    <message>
        <location filename="../../app/ContentView.cpp" line="289"/>
        <source>Show Info Panel</source>
        <translation>显示信息面板</translation>
    </message>
</context>
<context>
    <name>OrvantaApp</name>
    <message>
        <location filename="../../app/OrvantaApp.cpp" line="73"/>
        <source>Settings</source>
        <translation>设置</translation>
    </message>
    <message>
        <location filename="../../app/OrvantaApp.cpp" line="128"/>
        <location filename="../../app/OrvantaApp.cpp" line="181"/>
        <source>About Orvanta</source>
        <translation>关于 Orvanta</translation>
    </message>
    <message>
        <location filename="../../app/OrvantaApp.cpp" line="132"/>
        <source>检查更新...</source>
        <translation>检查更新...</translation>
    </message>
    <message>
        <location filename="../../app/OrvantaApp.cpp" line="145"/>
        <source>Settings...</source>
        <translation>设置...</translation>
    </message>
    <message>
        <location filename="../../app/OrvantaApp.cpp" line="152"/>
        <source>Quit Orvanta</source>
        <translation>退出 Orvanta</translation>
    </message>
    <message>
        <location filename="../../app/OrvantaApp.cpp" line="161"/>
        <source>File</source>
        <translation>文件</translation>
    </message>
    <message>
        <location filename="../../app/OrvantaApp.cpp" line="162"/>
        <source>New Window</source>
        <translation>新建窗口</translation>
    </message>
    <message>
        <location filename="../../app/OrvantaApp.cpp" line="166"/>
        <source>Close Window</source>
        <translation>关闭窗口</translation>
    </message>
    <message>
        <location filename="../../app/OrvantaApp.cpp" line="171"/>
        <source>Help</source>
        <translation>帮助</translation>
    </message>
    <message>
        <location filename="../../app/OrvantaApp.cpp" line="172"/>
        <source>帮助</source>
        <translation>帮助</translation>
    </message>
</context>
<context>
    <name>PhotoGridItemView</name>
    <message>
        <location filename="../../app/grid/TileDecorations.cpp" line="37"/>
        <source>VIDEO</source>
        <translation>视频</translation>
    </message>
</context>
<context>
    <name>SearchResultsView</name>
    <message>
        <location filename="../../app/grid/SearchResultsView.cpp" line="155"/>
        <location filename="../../app/grid/SearchResultsView.cpp" line="231"/>
        <source>Select a folder to view media files.</source>
        <translation>选择一个文件夹以查看媒体文件。</translation>
    </message>
    <message>
        <location filename="../../app/grid/SearchResultsView.cpp" line="162"/>
        <location filename="../../app/grid/SearchResultsView.cpp" line="233"/>
        <source>搜索中...</source>
        <translation>搜索中...</translation>
    </message>
    <message>
        <location filename="../../app/grid/SearchResultsView.cpp" line="169"/>
        <location filename="../../app/grid/SearchResultsView.cpp" line="235"/>
        <source>没有找到匹配的图片</source>
        <translation>没有找到匹配的图片</translation>
    </message>
    <message>
        <location filename="../../app/grid/SearchResultsView.cpp" line="170"/>
        <source>尝试使用不同的关键词</source>
        <translation>尝试使用不同的关键词</translation>
    </message>
    <message>
        <location filename="../../app/grid/SearchResultsView.cpp" line="259"/>
        <source>该标签下没有媒体文件</source>
        <translation>该标签下没有媒体文件</translation>
    </message>
    <message>
        <location filename="../../app/grid/SearchResultsView.cpp" line="263"/>
        <source>No media files with this rating</source>
        <translation>此评分下没有媒体文件</translation>
    </message>
    <message>
        <location filename="../../app/grid/SearchResultsView.cpp" line="267"/>
        <source>No media files in this folder</source>
        <translation>此文件夹中没有媒体文件</translation>
    </message>
</context>
</TS>
