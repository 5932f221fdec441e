<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>AddTagBubble</name>
    <message>
        <source>Add tag</source>
        <translation>添加标签</translation>
    </message>
    <message>
        <source>AI Tag</source>
        <translation>AI 标签</translation>
    </message>
    <message>
        <source>匹配标签</source>
        <translation>匹配标签</translation>
    </message>
    <message>
        <source>点击选择</source>
        <translation>点击选择</translation>
    </message>
    <message>
        <source>AI正在分析照片...</source>
        <translation>AI正在分析照片...</translation>
    </message>
</context>
<context>
    <name>Alert</name>
    <message>
        <source>未找到Photoshop</source>
        <translation>未找到Photoshop</translation>
    </message>
    <message>
        <source>请确保已安装Adobe Photoshop，或从Adobe Creative Cloud下载安装。</source>
        <translation>请确保已安装Adobe Photoshop，或从Adobe Creative Cloud下载安装。</translation>
    </message>
    <message>
        <source>无法打开Photoshop</source>
        <translation>无法打开Photoshop</translation>
    </message>
    <message>
        <source>请确保已安装Adobe Photoshop，或手动拖拽文件到Photoshop中打开。</source>
        <translation>请确保已安装Adobe Photoshop，或手动拖拽文件到Photoshop中打开。</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>恢复失败</source>
        <translation>恢复失败</translation>
    </message>
    <message>
        <source>已恢复原图</source>
        <translation>已恢复原图</translation>
    </message>
    <message>
        <source>原图已恢复，但备份文件未能删除，仍保留在照片旁边。</source>
        <translation>原图已恢复，但备份文件未能删除，仍保留在照片旁边。</translation>
    </message>
    <message>
        <source>Cannot Edit This Photo</source>
        <translation>无法编辑此照片</translation>
    </message>
    <message>
        <source>This photo cannot be edited in place: its format or content would not survive a rewrite. The photo is unchanged.</source>
        <translation>此照片无法原地编辑：重写会丢失它的格式或内容。照片未改动。</translation>
    </message>
    <message>
        <source>Edit Not Saved</source>
        <translation>编辑未保存</translation>
    </message>
    <message>
        <source>The edit could not be saved. The photo is unchanged.</source>
        <translation>编辑未能保存。照片未改动。</translation>
    </message>
    <message>
        <source>Change Not Saved</source>
        <translation>更改未保存</translation>
    </message>
    <message>
        <source>The change to the tags or the rating could not be saved in the library database. What is shown is what the database holds.</source>
        <translation>对标签或评分的更改未能保存到照片库数据库。现在显示的是数据库中保存的内容。</translation>
    </message>
    <message>
        <source>无法从备份恢复原图，请检查备份文件是否存在。</source>
        <translation>无法从备份恢复原图，请检查备份文件是否存在。</translation>
    </message>
    <message>
        <source>This Photo Is Write-Protected</source>
        <translation>此照片受写保护</translation>
    </message>
    <message>
        <source>This Photo&apos;s Folder Is Write-Protected</source>
        <translation>此照片所在的文件夹受写保护</translation>
    </message>
    <message>
        <source>This Photo Is Damaged</source>
        <translation>此照片已损坏</translation>
    </message>
    <message>
        <source>The photo is unchanged.</source>
        <translation>照片未改动。</translation>
    </message>
    <message>
        <source>Cannot Show in File Manager</source>
        <translation>无法在文件管理器中显示</translation>
    </message>
    <message>
        <source>No file manager answered, and no program is set up to open folders. It is here:
%1</source>
        <translation>没有文件管理器响应，也没有设置用于打开文件夹的程序。它的位置：
%1</translation>
    </message>
</context>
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
        <source>Toolbar</source>
        <translation>工具栏</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>刷新</translation>
    </message>
    <message>
        <source>Hide Info Panel</source>
        <translation>隐藏信息面板</translation>
    </message>
    <message>
        <source>Search Photos</source>
        <translation>搜索照片</translation>
    </message>
    <message>
        <source>Sort</source>
        <translation>排序</translation>
    </message>
    <message>
        <source>Sort by</source>
        <translation>排序方式</translation>
    </message>
    <message>
        <source>Order</source>
        <translation>顺序</translation>
    </message>
    <message>
        <source>Show Info Panel</source>
        <translation>显示信息面板</translation>
    </message>
    <message>
        <source>Tags and Ratings Are Not Available</source>
        <translation>标签和评分不可用</translation>
    </message>
    <message>
        <source>The library database cannot be used:
%1

%2

Tags and ratings are not shown, and changes to them are not saved until Orvanta is started again with the database available.</source>
        <translation>无法使用照片库数据库：
%1

%2

在数据库可用并重新启动 Orvanta 之前，标签和评分不会显示，对它们的更改也不会保存。</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>清除</translation>
    </message>
    <message>
        <source>Find</source>
        <translation>查找</translation>
    </message>
    <message>
        <source>More</source>
        <translation>更多</translation>
    </message>
    <message>
        <source>Settings Are Not Saved</source>
        <translation>设置不会被保存</translation>
    </message>
    <message>
        <source>%1 is not a regular file (a pipe, a device or a folder), so Orvanta does not open it. Orvanta starts with its default settings, and changes to them are kept only until it quits.</source>
        <translation>%1 不是普通文件（而是管道、设备或文件夹），因此 Orvanta 不会打开它。Orvanta 将以默认设置启动，对设置的更改只保留到退出为止。</translation>
    </message>
</context>
<context>
    <name>EditAvailability</name>
    <message>
        <source>This photo belongs to another user or to a group you are not in: an edited copy would become yours, so Orvanta cannot rotate, flip or crop it.</source>
        <translation>此照片属于其他用户或您不在其中的群组：编辑后的副本将归您所有，因此 Orvanta 不能旋转、翻转或裁切它。</translation>
    </message>
    <message>
        <source>This photo belongs to another user, and its folder lets only a file&apos;s owner replace it, so Orvanta cannot rotate, flip or crop it.</source>
        <translation>此照片属于其他用户，而它所在的文件夹只允许文件的所有者替换它，因此 Orvanta 不能旋转、翻转或裁切它。</translation>
    </message>
    <message>
        <source>Videos cannot be rotated, flipped or cropped.</source>
        <translation>视频无法旋转、翻转或裁切。</translation>
    </message>
    <message>
        <source>Orvanta cannot write %1 files, so it cannot rotate, flip or crop them.</source>
        <translation>Orvanta 无法写入 %1 文件，因此不能旋转、翻转或裁切它们。</translation>
    </message>
    <message>
        <source>This photo is write-protected, so Orvanta cannot rotate, flip or crop it.</source>
        <translation>此照片受写保护，因此 Orvanta 不能旋转、翻转或裁切它。</translation>
    </message>
    <message>
        <source>Orvanta may not save files in this photo&apos;s folder, so it cannot rotate, flip or crop the photo.</source>
        <translation>Orvanta 无权在此照片所在的文件夹中保存文件，因此不能旋转、翻转或裁切此照片。</translation>
    </message>
    <message>
        <source>This file&apos;s content is not a picture, so Orvanta cannot rotate, flip or crop it.</source>
        <translation>此文件的内容不是图片，因此 Orvanta 无法旋转、翻转或裁切它。</translation>
    </message>
    <message>
        <source>camera raw</source>
        <translation>相机原始格式</translation>
    </message>
    <message>
        <source>Orvanta cannot decode %1 pictures, so it cannot rotate, flip or crop them.</source>
        <translation>Orvanta 无法解码 %1 图片，因此不能旋转、翻转或裁切它们。</translation>
    </message>
</context>
<context>
    <name>ExportFlow</name>
    <message>
        <source>选择导出照片的目标文件夹</source>
        <translation>选择导出照片的目标文件夹</translation>
    </message>
    <message>
        <source>选择文件夹</source>
        <translation>选择文件夹</translation>
    </message>
    <message>
        <source>导出完成</source>
        <translation>导出完成</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>确定</translation>
    </message>
    <message numerus="yes">
        <source>export_success</source>
        <comment>Export success message</comment>
        <translation>
            <numerusform>成功导出 %n 个文件。</numerusform>
        </translation>
    </message>
    <message>
        <source>export_partial</source>
        <comment>Export partial/failure message</comment>
        <translation>已导出 %1/%2 个文件，%3 个失败。</translation>
    </message>
</context>
<context>
    <name>ExportProgressDialog</name>
    <message>
        <source>导出</source>
        <translation>导出</translation>
    </message>
</context>
<context>
    <name>FailureText</name>
    <message>
        <source>The photo belongs to another user or to a group you are not in: an edited copy written by you would become yours, and its owner might no longer open it.</source>
        <translation>这张照片属于其他用户或您不在其中的群组：由您写入的编辑副本将归您所有，照片的所有者可能再也无法打开它。</translation>
    </message>
    <message>
        <source>The file system has no room for the photo&apos;s extended attributes (the tags and access rules kept with the file); the disk itself is not full.</source>
        <translation>文件系统没有空间存放照片的扩展属性（随文件保存的标签和访问规则）；磁盘本身并未满。</translation>
    </message>
    <message>
        <source>The photo belongs to another user, and its folder lets only a file&apos;s owner replace it.</source>
        <translation>这张照片属于其他用户，而它所在的文件夹只允许文件的所有者替换它。</translation>
    </message>
    <message>
        <source>Orvanta could not record which photo the crop backup belongs to, so it could not have restored the original later (%1).</source>
        <translation>Orvanta 无法记录裁切备份属于哪张照片，以后将无法恢复原图（%1）。</translation>
    </message>
    <message>
        <source>The photo is write-protected: you may view it, but not change it.</source>
        <translation>照片受写保护：您可以查看，但不能修改。</translation>
    </message>
    <message>
        <source>The folder is write-protected: you may not save or replace files in it.</source>
        <translation>文件夹受写保护：您不能在其中保存或替换文件。</translation>
    </message>
    <message>
        <source>The photo is damaged: its picture data is cut short or corrupt.</source>
        <translation>照片已损坏：其图像数据不完整或已损坏。</translation>
    </message>
    <message>
        <source>Another program changed the photo while it was being edited; its version is kept.</source>
        <translation>另一个程序在编辑期间修改了这张照片；已保留它的版本。</translation>
    </message>
    <message>
        <source>The backup beside the photo is not its original, so it was not put back.</source>
        <translation>照片旁的备份不是它的原图，因此没有恢复。</translation>
    </message>
    <message>
        <source>It is not an ordinary file (it may be a device or a pipe).</source>
        <translation>它不是普通文件（可能是设备或管道）。</translation>
    </message>
    <message>
        <source>video</source>
        <translation>视频</translation>
    </message>
    <message>
        <source>camera raw</source>
        <translation>相机原始格式</translation>
    </message>
    <message>
        <source>The file holds %1 data, whatever its name says, and Orvanta cannot write it back in that format.</source>
        <translation>无论文件名如何，该文件实际包含 %1 数据，Orvanta 无法以该格式写回。</translation>
    </message>
    <message>
        <source>The disk is full.</source>
        <translation>磁盘已满。</translation>
    </message>
    <message>
        <source>The disk reported an error while reading or writing (%1).</source>
        <translation>读写时磁盘报告了错误（%1）。</translation>
    </message>
    <message>
        <source>The system reported: %1</source>
        <translation>系统报告：%1</translation>
    </message>
    <message>
        <source>The file is no longer there: it was deleted or moved, or the drive it is on is not connected.</source>
        <translation>该文件已不在原处：它已被删除或移动，或者它所在的磁盘未连接。</translation>
    </message>
    <message>
        <source>Its content is not a picture, whatever its name says.</source>
        <translation>无论文件名如何，其内容都不是图片。</translation>
    </message>
    <message>
        <source>Orvanta cannot write %1 files back without losing what they hold.</source>
        <translation>Orvanta 无法在不丢失内容的情况下写回 %1 文件。</translation>
    </message>
    <message>
        <source>The file holds an animation or several pictures, and only one of them would be written back.</source>
        <translation>该文件包含动画或多张图片，写回时只会保留其中一张。</translation>
    </message>
    <message>
        <source>transparent BMP</source>
        <translation>带透明度的位图</translation>
    </message>
    <message>
        <source>The file holds further pictures tied to the photo that Orvanta cannot edit with it (in a multi-picture index: a panorama frame, a picture of an unknown kind, or an index that cannot be followed or contradicts itself or the file&apos;s XMP; in its XMP: a picture that cannot be read; in a HEIC: thumbnails, auxiliary images or metadata laid out in a way Orvanta cannot carry); edited alone, the photo would no longer match them.</source>
        <translation>该文件带有与照片相连的其他图像，Orvanta 无法随照片一同编辑它们（多图索引中的全景帧、未知类型的图像，或无法解析、自相矛盾或与文件元数据中的图像目录不符的索引；元数据中无法读取的图像；或高效图像文件中以 Orvanta 无法完整保留的方式存放的缩略图、辅助图像或元数据）；只编辑照片会使它们不再与照片一致。</translation>
    </message>
    <message>
        <source>Orvanta cannot decode %1 pictures, so it cannot edit them.</source>
        <translation>Orvanta 无法解码 %1 图片，因此无法编辑它们。</translation>
    </message>
    <message>
        <source>lossless JPEG</source>
        <translation>无损 JPEG</translation>
    </message>
    <message>
        <source>hierarchical JPEG</source>
        <translation>分层 JPEG</translation>
    </message>
    <message>
        <source>%1-bit JPEG</source>
        <translation>%1 位 JPEG</translation>
    </message>
</context>
<context>
    <name>GridContextMenu</name>
    <message>
        <source>Open in Finder</source>
        <translation>在文件管理器中显示</translation>
    </message>
    <message>
        <source>Open in Photoshop</source>
        <translation>在Photoshop中打开</translation>
    </message>
    <message>
        <source>Export…</source>
        <translation>导出…</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>删除</translation>
    </message>
</context>
<context>
    <name>ImageCropView</name>
    <message>
        <source>裁切图片</source>
        <translation>裁切图片</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>重置</source>
        <translation>重置</translation>
    </message>
    <message>
        <source>裁切</source>
        <translation>裁切</translation>
    </message>
</context>
<context>
    <name>InlineDetailView</name>
    <message>
        <source>Back to Grid</source>
        <translation>返回网格</translation>
    </message>
</context>
<context>
    <name>InspectorEmptyStateView</name>
    <message>
        <source>Inspector.Empty.Title</source>
        <translation>未选择项目</translation>
    </message>
    <message>
        <source>Inspector.Empty.Subtitle</source>
        <translation>选择照片或视频以查看详细信息和标签。</translation>
    </message>
</context>
<context>
    <name>InspectorView</name>
    <message numerus="yes">
        <source>items_selected</source>
        <comment>Items selected count</comment>
        <translation>
            <numerusform>已选择 %n 项</numerusform>
        </translation>
    </message>
    <message>
        <source>Info</source>
        <translation>信息</translation>
    </message>
    <message>
        <source>Tags</source>
        <translation>标签</translation>
    </message>
    <message>
        <source>Duration:</source>
        <translation>时长：</translation>
    </message>
    <message>
        <source>Resolution:</source>
        <translation>分辨率：</translation>
    </message>
    <message>
        <source>Frame Rate:</source>
        <translation>帧率：</translation>
    </message>
    <message>
        <source>Codec:</source>
        <translation>编码：</translation>
    </message>
    <message>
        <source>File Size:</source>
        <translation>文件大小：</translation>
    </message>
    <message>
        <source>This file cannot be read: it is no longer there.</source>
        <translation>无法读取此文件：它已不存在。</translation>
    </message>
    <message>
        <source>This file cannot be read: it is not an ordinary file.</source>
        <translation>无法读取此文件：它不是普通文件。</translation>
    </message>
    <message>
        <source>This file cannot be read: you may not read it.</source>
        <translation>无法读取此文件：您无权读取它。</translation>
    </message>
    <message>
        <source>This file cannot be read: it is empty.</source>
        <translation>无法读取此文件：文件是空的。</translation>
    </message>
    <message>
        <source>This file cannot be read: its content is not a picture.</source>
        <translation>无法读取此文件：其内容不是图片。</translation>
    </message>
    <message>
        <source>This file cannot be read: its picture data is cut short or corrupt.</source>
        <translation>无法读取此文件：其图像数据不完整或已损坏。</translation>
    </message>
    <message>
        <source>This file cannot be read.</source>
        <translation>无法读取此文件。</translation>
    </message>
    <message>
        <source>%1  %2  %3</source>
        <translation>%1  %2  %3</translation>
    </message>
    <message>
        <source>This picture cannot be shown: it has more pixels than Orvanta decodes at once.</source>
        <translation>无法显示这张图片：它的像素多于 Orvanta 一次所能解码的数量。</translation>
    </message>
    <message>
        <source>This picture cannot be shown: it is a progressive JPEG too large to be decoded within the memory Orvanta allows.</source>
        <translation>无法显示这张图片：它是渐进式 JPEG，过大，无法在 Orvanta 允许的内存内解码。</translation>
    </message>
</context>
<context>
    <name>JPEGQualityDialog</name>
    <message>
        <source>选择JPEG质量</source>
        <translation>选择JPEG质量</translation>
    </message>
    <message>
        <source>请选择导出照片的JPEG质量（1-100）</source>
        <translation>请选择导出照片的JPEG质量（1-100）</translation>
    </message>
    <message>
        <source>导出</source>
        <translation>导出</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>OrvManage</name>
    <message>
        <source>准备生成缩略图...</source>
        <translation>准备生成缩略图...</translation>
    </message>
    <message>
        <source>处理完成</source>
        <translation>处理完成</translation>
    </message>
    <message>
        <source>thumb_progress</source>
        <translation>缩略图: %1/%2</translation>
    </message>
    <message>
        <source>embed_progress</source>
        <translation>向量: %1/%2</translation>
    </message>
</context>
<context>
    <name>OrvantaApp</name>
    <message>
        <source>Settings</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>About Orvanta</source>
        <translation>关于 Orvanta</translation>
    </message>
    <message>
        <source>检查更新...</source>
        <translation>检查更新...</translation>
    </message>
    <message>
        <source>Settings...</source>
        <translation>设置...</translation>
    </message>
    <message>
        <source>Quit Orvanta</source>
        <translation>退出 Orvanta</translation>
    </message>
    <message>
        <source>File</source>
        <translation>文件</translation>
    </message>
    <message>
        <source>New Window</source>
        <translation>新建窗口</translation>
    </message>
    <message>
        <source>Close Window</source>
        <translation>关闭窗口</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>帮助</translation>
    </message>
    <message>
        <source>帮助</source>
        <translation>帮助</translation>
    </message>
</context>
<context>
    <name>PhotoGridItemView</name>
    <message>
        <source>VIDEO</source>
        <translation>视频</translation>
    </message>
</context>
<context>
    <name>ProcessingBadge</name>
    <message>
        <source>%1%</source>
        <translation>%1%</translation>
    </message>
    <message>
        <source>Preview</source>
        <translation>预览</translation>
    </message>
    <message>
        <source>AI Analysis</source>
        <translation>AI 分析</translation>
    </message>
    <message>
        <source>%1 of %2 files could not be analysed, so search cannot find them.</source>
        <translation>%2 个文件中有 %1 个无法分析，搜索找不到它们。</translation>
    </message>
</context>
<context>
    <name>QAbstractFileIconProvider</name>
    <message>
        <source>Folder</source>
        <comment>All other platforms</comment>
        <translation>文件夹</translation>
    </message>
    <message>
        <source>Drive</source>
        <translation>驱动器</translation>
    </message>
</context>
<context>
    <name>QFileDialog</name>
    <message>
        <source>Find Directory</source>
        <translation>查找文件夹</translation>
    </message>
    <message>
        <source>Directory:</source>
        <translation>文件夹：</translation>
    </message>
    <message>
        <source>Directories</source>
        <translation>文件夹</translation>
    </message>
    <message>
        <source>Parent Directory</source>
        <translation>上级文件夹</translation>
    </message>
    <message>
        <source>Go to the parent directory</source>
        <translation>转到上级文件夹</translation>
    </message>
    <message>
        <source>Could not delete directory.</source>
        <translation>无法删除文件夹。</translation>
    </message>
    <message>
        <source>%1
Directory not found.
Please verify the correct directory name was given.</source>
        <translation>%1
找不到文件夹。
请检查文件夹名称是否正确。</translation>
    </message>
</context>
<context>
    <name>RotateMenu</name>
    <message>
        <source>Rotate</source>
        <translation>旋转</translation>
    </message>
    <message>
        <source>Rotate Left</source>
        <translation>向左旋转</translation>
    </message>
    <message>
        <source>Rotate Right</source>
        <translation>向右旋转</translation>
    </message>
    <message>
        <source>Flip Horizontal</source>
        <translation>水平翻转</translation>
    </message>
    <message>
        <source>Flip Vertical</source>
        <translation>垂直翻转</translation>
    </message>
</context>
<context>
    <name>SearchResultsView</name>
    <message>
        <source>Select a folder to view media files.</source>
        <translation>选择一个文件夹以查看媒体文件。</translation>
    </message>
    <message>
        <source>搜索中...</source>
        <translation>搜索中...</translation>
    </message>
    <message>
        <source>没有找到匹配的图片</source>
        <translation>没有找到匹配的图片</translation>
    </message>
    <message>
        <source>尝试使用不同的关键词</source>
        <translation>尝试使用不同的关键词</translation>
    </message>
    <message>
        <source>该标签下没有媒体文件</source>
        <translation>该标签下没有媒体文件</translation>
    </message>
    <message>
        <source>No media files with this rating</source>
        <translation>此评分下没有媒体文件</translation>
    </message>
    <message>
        <source>No media files in this folder</source>
        <translation>此文件夹中没有媒体文件</translation>
    </message>
    <message>
        <source>The search models are missing</source>
        <translation>缺少搜索模型</translation>
    </message>
    <message>
        <source>Search needs the model files in %1 (see &quot;Model files&quot; in the README). Browsing, viewing and tagging work without them.</source>
        <translation>搜索需要 %1 中的模型文件（见说明文档中关于模型文件的一节）。没有它们也可以浏览、查看和添加标签。</translation>
    </message>
</context>
<context>
    <name>SettingsView</name>
    <message>
        <source>缓存</source>
        <translation>缓存</translation>
    </message>
    <message>
        <source>Cache Size:</source>
        <translation>缓存大小：</translation>
    </message>
    <message>
        <source>Recalculate</source>
        <translation>重新计算</translation>
    </message>
    <message>
        <source>Clear Cache</source>
        <translation>清除缓存</translation>
    </message>
    <message>
        <source>软件更新</source>
        <translation>软件更新</translation>
    </message>
    <message>
        <source>当前版本</source>
        <translation>当前版本</translation>
    </message>
    <message>
        <source>v%1 (Build %2)</source>
        <translation>v%1（构建 %2）</translation>
    </message>
    <message>
        <source>检查更新</source>
        <translation>检查更新</translation>
    </message>
    <message>
        <source>上次检查</source>
        <translation>上次检查</translation>
    </message>
    <message>
        <source>正在检查更新...</source>
        <translation>正在检查更新...</translation>
    </message>
</context>
<context>
    <name>SidebarDelegate</name>
    <message>
        <source>New Name</source>
        <translation>新名称</translation>
    </message>
</context>
<context>
    <name>SidebarModel</name>
    <message>
        <source>%1(%2)</source>
        <translation>%1(%2)</translation>
    </message>
    <message>
        <source>Favorites</source>
        <translation>收藏</translation>
    </message>
    <message>
        <source>照片库</source>
        <translation>照片库</translation>
    </message>
    <message>
        <source>Ratings</source>
        <translation>评分</translation>
    </message>
    <message>
        <source>Tags</source>
        <translation>标签</translation>
    </message>
    <message>
        <source>No tags</source>
        <translation>暂无标签</translation>
    </message>
</context>
<context>
    <name>SidebarView</name>
    <message>
        <source>Add Folder</source>
        <translation>添加文件夹</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>删除</translation>
    </message>
    <message>
        <source>Remove from Favorites</source>
        <translation>从收藏中移除</translation>
    </message>
    <message>
        <source>Add to Favorites</source>
        <translation>添加到收藏</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>重命名</translation>
    </message>
    <message>
        <source>Open in Finder</source>
        <translation>在文件管理器中显示</translation>
    </message>
</context>
<context>
    <name>StarRatingRow</name>
    <message>
        <source>Rating</source>
        <translation>评分</translation>
    </message>
    <message numerus="yes">
        <source>%n star(s)</source>
        <translation>
            <numerusform>%n 星</numerusform>
        </translation>
    </message>
    <message>
        <source>Clear Rating</source>
        <translation>清除评分</translation>
    </message>
</context>
<context>
    <name>StoreProblem</name>
    <message>
        <source>The file is damaged, and it could not be replaced by a repaired copy.</source>
        <translation>文件已损坏，且无法用修复后的副本替换。</translation>
    </message>
    <message>
        <source>Permission denied: its folder cannot be written.</source>
        <translation>权限不足：无法写入它所在的文件夹。</translation>
    </message>
    <message>
        <source>The disk is read-only.</source>
        <translation>磁盘是只读的。</translation>
    </message>
    <message>
        <source>A file stands where a folder of its path should be.</source>
        <translation>它的路径中本应是文件夹的位置上是一个文件。</translation>
    </message>
    <message>
        <source>The disk is full.</source>
        <translation>磁盘已满。</translation>
    </message>
    <message>
        <source>%1 is not a regular file (a pipe, a device or a link): the database cannot be used safely with it.</source>
        <translation>%1 不是普通文件（而是管道、设备或链接），数据库无法安全地与它一起使用。</translation>
    </message>
</context>
<context>
    <name>TagBubble</name>
    <message>
        <source>Remove tag</source>
        <translation>移除标签</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>重命名</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>删除</translation>
    </message>
</context>
<context>
    <name>UpdateAlertModifier</name>
    <message>
        <source>发现新版本 v%1，当前版本 v%2</source>
        <translation>发现新版本 v%1，当前版本 v%2</translation>
    </message>
    <message>
        <source>立即更新</source>
        <translation>立即更新</translation>
    </message>
    <message>
        <source>稍后提醒</source>
        <translation>稍后提醒</translation>
    </message>
    <message>
        <source>跳过此版本</source>
        <translation>跳过此版本</translation>
    </message>
    <message>
        <source>检查更新</source>
        <translation>检查更新</translation>
    </message>
    <message>
        <source>您已经在使用最新版本 v%1</source>
        <translation>您已经在使用最新版本 v%1</translation>
    </message>
    <message>
        <source>好的</source>
        <translation>好的</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>确定</translation>
    </message>
</context>
<context>
    <name>UpdateError</name>
    <message>
        <source>无效的更新服务器地址</source>
        <translation>无效的更新服务器地址</translation>
    </message>
    <message>
        <source>网络连接失败</source>
        <translation>网络连接失败</translation>
    </message>
    <message>
        <source>数据解析失败</source>
        <translation>数据解析失败</translation>
    </message>
</context>
<context>
    <name>UpdateNotificationWindow</name>
    <message>
        <source>重要更新</source>
        <translation>重要更新</translation>
    </message>
    <message>
        <source>推荐更新</source>
        <translation>推荐更新</translation>
    </message>
    <message>
        <source>可选更新</source>
        <translation>可选更新</translation>
    </message>
    <message>
        <source>发现新版本</source>
        <translation>发现新版本</translation>
    </message>
    <message>
        <source>软件更新</source>
        <translation>软件更新</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>此更新包含重要安全修复，建议立即安装</source>
        <translation>此更新包含重要安全修复，建议立即安装</translation>
    </message>
    <message>
        <source>跳过此版本</source>
        <translation>跳过此版本</translation>
    </message>
    <message>
        <source>稍后提醒</source>
        <translation>稍后提醒</translation>
    </message>
    <message>
        <source>立即更新</source>
        <translation>立即更新</translation>
    </message>
    <message>
        <source>发布日期: %1</source>
        <translation>发布日期: %1</translation>
    </message>
    <message>
        <source>隐藏详情</source>
        <translation>隐藏详情</translation>
    </message>
    <message>
        <source>显示详情</source>
        <translation>显示详情</translation>
    </message>
    <message>
        <source>✨ 新功能</source>
        <translation>✨ 新功能</translation>
    </message>
    <message>
        <source>🚀 改进</source>
        <translation>🚀 改进</translation>
    </message>
</context>
<context>
    <name>UpdateService</name>
    <message>
        <source>The request timed out.</source>
        <translation>请求超时。</translation>
    </message>
    <message>
        <source>The request was cancelled.</source>
        <translation>请求已取消。</translation>
    </message>
    <message>
        <source>A server with the specified hostname could not be found.</source>
        <translation>找不到指定主机名的服务器。</translation>
    </message>
    <message>
        <source>Could not connect to the server.</source>
        <translation>无法连接服务器。</translation>
    </message>
    <message>
        <source>Too many redirects.</source>
        <translation>重定向次数过多。</translation>
    </message>
    <message>
        <source>The server redirected to an address that is not allowed.</source>
        <translation>服务器重定向到了不允许的地址。</translation>
    </message>
    <message>
        <source>A secure connection to the server could not be made.</source>
        <translation>无法与服务器建立安全连接。</translation>
    </message>
    <message>
        <source>The network connection was lost.</source>
        <translation>网络连接已中断。</translation>
    </message>
    <message>
        <source>The request failed.</source>
        <translation>请求失败。</translation>
    </message>
</context>
<context>
    <name>VideoPlayerControlView</name>
    <message>
        <source>Play</source>
        <translation>播放</translation>
    </message>
    <message>
        <source>Back to Thumbnail</source>
        <translation>返回缩略图</translation>
    </message>
    <message>
        <source>This video cannot be played.</source>
        <translation>无法播放此视频。</translation>
    </message>
</context>
<context>
    <name>VideoPlayerView</name>
    <message>
        <source>Play</source>
        <translation>播放</translation>
    </message>
    <message>
        <source>Previous Frame</source>
        <translation>上一帧</translation>
    </message>
    <message>
        <source>Next Frame</source>
        <translation>下一帧</translation>
    </message>
    <message>
        <source>Full Screen</source>
        <translation>全屏</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>暂停</translation>
    </message>
</context>
<context>
    <name>ViewerContextMenu</name>
    <message>
        <source>Open in Finder</source>
        <translation>在文件管理器中显示</translation>
    </message>
    <message>
        <source>Open in Photoshop</source>
        <translation>在Photoshop中打开</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>导出…</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>删除</translation>
    </message>
    <message>
        <source>Crop</source>
        <translation>裁切</translation>
    </message>
    <message>
        <source>Crop Image</source>
        <translation>裁切图片</translation>
    </message>
    <message>
        <source>Restore Original</source>
        <translation>恢复原图</translation>
    </message>
    <message>
        <source>Delete Backup</source>
        <translation>删除备份</translation>
    </message>
    <message>
        <source>删除备份</source>
        <translation>删除备份</translation>
    </message>
    <message>
        <source>确定要删除原图备份吗？删除后将无法恢复。</source>
        <translation>确定要删除原图备份吗？删除后将无法恢复。</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>删除</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>取消</translation>
    </message>
</context>
</TS>
