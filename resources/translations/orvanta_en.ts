<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>AddTagBubble</name>
    <message>
        <source>Add tag</source>
        <translation>Add tag</translation>
    </message>
    <message>
        <source>AI Tag</source>
        <translation>AI Tags</translation>
    </message>
    <message>
        <source>匹配标签</source>
        <translation>Matching Tags</translation>
    </message>
    <message>
        <source>点击选择</source>
        <translation>Click to choose</translation>
    </message>
    <message>
        <source>AI正在分析照片...</source>
        <translation>AI is analysing the photo...</translation>
    </message>
</context>
<context>
    <name>Alert</name>
    <message>
        <source>未找到Photoshop</source>
        <translation>Photoshop Not Found</translation>
    </message>
    <message>
        <source>请确保已安装Adobe Photoshop，或从Adobe Creative Cloud下载安装。</source>
        <translation>Make sure Adobe Photoshop is installed, or download it from Adobe Creative Cloud.</translation>
    </message>
    <message>
        <source>无法打开Photoshop</source>
        <translation>Cannot Open Photoshop</translation>
    </message>
    <message>
        <source>请确保已安装Adobe Photoshop，或手动拖拽文件到Photoshop中打开。</source>
        <translation>Make sure Adobe Photoshop is installed, or drag the file into Photoshop to open it.</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>恢复失败</source>
        <translation>Restore Failed</translation>
    </message>
    <message>
        <source>已恢复原图</source>
        <translation>Original Restored</translation>
    </message>
    <message>
        <source>原图已恢复，但备份文件未能删除，仍保留在照片旁边。</source>
        <translation>The original photo was restored, but its backup was not deleted and stays beside the photo.</translation>
    </message>
    <message>
        <source>Cannot Edit This Photo</source>
        <translation>Cannot Edit This Photo</translation>
    </message>
    <message>
        <source>This photo cannot be edited in place: its format or content would not survive a rewrite. The photo is unchanged.</source>
        <translation>This photo cannot be edited in place: its format or content would not survive a rewrite. The photo is unchanged.</translation>
    </message>
    <message>
        <source>Edit Not Saved</source>
        <translation>Edit Not Saved</translation>
    </message>
    <message>
        <source>The edit could not be saved. The photo is unchanged.</source>
        <translation>The edit could not be saved. The photo is unchanged.</translation>
    </message>
    <message>
        <source>Change Not Saved</source>
        <translation>Change Not Saved</translation>
    </message>
    <message>
        <source>The change to the tags or the rating could not be saved in the library database. What is shown is what the database holds.</source>
        <translation>The change to the tags or the rating could not be saved in the library database. What is shown is what the database holds.</translation>
    </message>
    <message>
        <source>无法从备份恢复原图，请检查备份文件是否存在。</source>
        <translation>The original could not be restored from the backup. Please check that the backup file exists.</translation>
    </message>
    <message>
        <source>This Photo Is Write-Protected</source>
        <translation>This Photo Is Write-Protected</translation>
    </message>
    <message>
        <source>This Photo&apos;s Folder Is Write-Protected</source>
        <translation>This Photo&apos;s Folder Is Write-Protected</translation>
    </message>
    <message>
        <source>This Photo Is Damaged</source>
        <translation>This Photo Is Damaged</translation>
    </message>
    <message>
        <source>The photo is unchanged.</source>
        <translation>The photo is unchanged.</translation>
    </message>
    <message>
        <source>Cannot Show in File Manager</source>
        <translation>Cannot Show in File Manager</translation>
    </message>
    <message>
        <source>No file manager answered, and no program is set up to open folders. It is here:
%1</source>
        <translation>No file manager answered, and no program is set up to open folders. It is here:
%1</translation>
    </message>
</context>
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
        <source>Toolbar</source>
        <translation>Toolbar</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>Hide Info Panel</source>
        <translation>Hide Info Panel</translation>
    </message>
    <message>
        <source>Search Photos</source>
        <translation>Search Photos</translation>
    </message>
    <message>
        <source>Sort</source>
        <translation>Sort</translation>
    </message>
    <message>
        <source>Sort by</source>
        <translation>Sort by</translation>
    </message>
    <message>
        <source>Order</source>
        <translation>Order</translation>
    </message>
    <message>
        <source>Show Info Panel</source>
        <translation>Show Info Panel</translation>
    </message>
    <message>
        <source>Tags and Ratings Are Not Available</source>
        <translation>Tags and Ratings Are Not Available</translation>
    </message>
    <message>
        <source>The library database cannot be used:
%1

%2

Tags and ratings are not shown, and changes to them are not saved until Orvanta is started again with the database available.</source>
        <translation>The library database cannot be used:
%1

%2

Tags and ratings are not shown, and changes to them are not saved until Orvanta is started again with the database available.</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>Find</source>
        <translation>Find</translation>
    </message>
    <message>
        <source>More</source>
        <translation>More</translation>
    </message>
    <message>
        <source>Settings Are Not Saved</source>
        <translation>Settings Are Not Saved</translation>
    </message>
    <message>
        <source>%1 is not a regular file (a pipe, a device or a folder), so Orvanta does not open it. Orvanta starts with its default settings, and changes to them are kept only until it quits.</source>
        <translation>%1 is not a regular file (a pipe, a device or a folder), so Orvanta does not open it. Orvanta starts with its default settings, and changes to them are kept only until it quits.</translation>
    </message>
</context>
<context>
    <name>EditAvailability</name>
    <message>
        <source>This photo belongs to another user or to a group you are not in: an edited copy would become yours, so Orvanta cannot rotate, flip or crop it.</source>
        <translation>This photo belongs to another user or to a group you are not in: an edited copy would become yours, so Orvanta cannot rotate, flip or crop it.</translation>
    </message>
    <message>
        <source>This photo belongs to another user, and its folder lets only a file&apos;s owner replace it, so Orvanta cannot rotate, flip or crop it.</source>
        <translation>This photo belongs to another user, and its folder lets only a file&apos;s owner replace it, so Orvanta cannot rotate, flip or crop it.</translation>
    </message>
    <message>
        <source>Videos cannot be rotated, flipped or cropped.</source>
        <translation>Videos cannot be rotated, flipped or cropped.</translation>
    </message>
    <message>
        <source>Orvanta cannot write %1 files, so it cannot rotate, flip or crop them.</source>
        <translation>Orvanta cannot write %1 files, so it cannot rotate, flip or crop them.</translation>
    </message>
    <message>
        <source>This photo is write-protected, so Orvanta cannot rotate, flip or crop it.</source>
        <translation>This photo is write-protected, so Orvanta cannot rotate, flip or crop it.</translation>
    </message>
    <message>
        <source>Orvanta may not save files in this photo&apos;s folder, so it cannot rotate, flip or crop the photo.</source>
        <translation>Orvanta may not save files in this photo&apos;s folder, so it cannot rotate, flip or crop the photo.</translation>
    </message>
    <message>
        <source>This file&apos;s content is not a picture, so Orvanta cannot rotate, flip or crop it.</source>
        <translation>This file&apos;s content is not a picture, so Orvanta cannot rotate, flip or crop it.</translation>
    </message>
    <message>
        <source>camera raw</source>
        <translation>camera raw</translation>
    </message>
    <message>
        <source>Orvanta cannot decode %1 pictures, so it cannot rotate, flip or crop them.</source>
        <translation>Orvanta cannot decode %1 pictures, so it cannot rotate, flip or crop them.</translation>
    </message>
</context>
<context>
    <name>ExportFlow</name>
    <message>
        <source>选择导出照片的目标文件夹</source>
        <translation>Choose the folder to export the photos to</translation>
    </message>
    <message>
        <source>选择文件夹</source>
        <translation>Choose Folder</translation>
    </message>
    <message>
        <source>导出完成</source>
        <translation>Export Complete</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message numerus="yes">
        <source>export_success</source>
        <comment>Export success message</comment>
        <translation>
            <numerusform>Exported %n file.</numerusform>
            <numerusform>Exported %n files.</numerusform>
        </translation>
    </message>
    <message>
        <source>export_partial</source>
        <comment>Export partial/failure message</comment>
        <translation>Exported %1 of %2 files; %3 failed.</translation>
    </message>
</context>
<context>
    <name>ExportProgressDialog</name>
    <message>
        <source>导出</source>
        <translation>Export</translation>
    </message>
</context>
<context>
    <name>FailureText</name>
    <message>
        <source>The photo belongs to another user or to a group you are not in: an edited copy written by you would become yours, and its owner might no longer open it.</source>
        <translation>The photo belongs to another user or to a group you are not in: an edited copy written by you would become yours, and its owner might no longer open it.</translation>
    </message>
    <message>
        <source>The file system has no room for the photo&apos;s extended attributes (the tags and access rules kept with the file); the disk itself is not full.</source>
        <translation>The file system has no room for the photo&apos;s extended attributes (the tags and access rules kept with the file); the disk itself is not full.</translation>
    </message>
    <message>
        <source>The photo belongs to another user, and its folder lets only a file&apos;s owner replace it.</source>
        <translation>The photo belongs to another user, and its folder lets only a file&apos;s owner replace it.</translation>
    </message>
    <message>
        <source>Orvanta could not record which photo the crop backup belongs to, so it could not have restored the original later (%1).</source>
        <translation>Orvanta could not record which photo the crop backup belongs to, so it could not have restored the original later (%1).</translation>
    </message>
    <message>
        <source>The photo is write-protected: you may view it, but not change it.</source>
        <translation>The photo is write-protected: you may view it, but not change it.</translation>
    </message>
    <message>
        <source>The folder is write-protected: you may not save or replace files in it.</source>
        <translation>The folder is write-protected: you may not save or replace files in it.</translation>
    </message>
    <message>
        <source>The photo is damaged: its picture data is cut short or corrupt.</source>
        <translation>The photo is damaged: its picture data is cut short or corrupt.</translation>
    </message>
    <message>
        <source>Another program changed the photo while it was being edited; its version is kept.</source>
        <translation>Another program changed the photo while it was being edited; its version is kept.</translation>
    </message>
    <message>
        <source>The backup beside the photo is not its original, so it was not put back.</source>
        <translation>The backup beside the photo is not its original, so it was not put back.</translation>
    </message>
    <message>
        <source>It is not an ordinary file (it may be a device or a pipe).</source>
        <translation>It is not an ordinary file (it may be a device or a pipe).</translation>
    </message>
    <message>
        <source>video</source>
        <translation>video</translation>
    </message>
    <message>
        <source>camera raw</source>
        <translation>camera raw</translation>
    </message>
    <message>
        <source>The file holds %1 data, whatever its name says, and Orvanta cannot write it back in that format.</source>
        <translation>The file holds %1 data, whatever its name says, and Orvanta cannot write it back in that format.</translation>
    </message>
    <message>
        <source>The disk is full.</source>
        <translation>The disk is full.</translation>
    </message>
    <message>
        <source>The disk reported an error while reading or writing (%1).</source>
        <translation>The disk reported an error while reading or writing (%1).</translation>
    </message>
    <message>
        <source>The system reported: %1</source>
        <translation>The system reported: %1</translation>
    </message>
    <message>
        <source>The file is no longer there: it was deleted or moved, or the drive it is on is not connected.</source>
        <translation>The file is no longer there: it was deleted or moved, or the drive it is on is not connected.</translation>
    </message>
    <message>
        <source>Its content is not a picture, whatever its name says.</source>
        <translation>Its content is not a picture, whatever its name says.</translation>
    </message>
    <message>
        <source>Orvanta cannot write %1 files back without losing what they hold.</source>
        <translation>Orvanta cannot write %1 files back without losing what they hold.</translation>
    </message>
    <message>
        <source>The file holds an animation or several pictures, and only one of them would be written back.</source>
        <translation>The file holds an animation or several pictures, and only one of them would be written back.</translation>
    </message>
    <message>
        <source>transparent BMP</source>
        <translation>transparent BMP</translation>
    </message>
    <message>
        <source>The file holds further pictures tied to the photo that Orvanta cannot edit with it (in a multi-picture index: a panorama frame, a picture of an unknown kind, or an index that cannot be followed or contradicts itself or the file&apos;s XMP; in its XMP: a picture that cannot be read; in a HEIC: thumbnails, auxiliary images or metadata laid out in a way Orvanta cannot carry); edited alone, the photo would no longer match them.</source>
        <translation>The file holds further pictures tied to the photo that Orvanta cannot edit with it (in a multi-picture index: a panorama frame, a picture of an unknown kind, or an index that cannot be followed or contradicts itself or the file&apos;s XMP; in its XMP: a picture that cannot be read; in a HEIC: thumbnails, auxiliary images or metadata laid out in a way Orvanta cannot carry); edited alone, the photo would no longer match them.</translation>
    </message>
    <message>
        <source>Orvanta cannot decode %1 pictures, so it cannot edit them.</source>
        <translation>Orvanta cannot decode %1 pictures, so it cannot edit them.</translation>
    </message>
    <message>
        <source>lossless JPEG</source>
        <translation>lossless JPEG</translation>
    </message>
    <message>
        <source>hierarchical JPEG</source>
        <translation>hierarchical JPEG</translation>
    </message>
    <message>
        <source>%1-bit JPEG</source>
        <translation>%1-bit JPEG</translation>
    </message>
</context>
<context>
    <name>GridContextMenu</name>
    <message>
        <source>Open in Finder</source>
        <translation>Show in File Manager</translation>
    </message>
    <message>
        <source>Open in Photoshop</source>
        <translation>Open in Photoshop</translation>
    </message>
    <message>
        <source>Export…</source>
        <translation>Export…</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Delete</translation>
    </message>
</context>
<context>
    <name>ImageCropView</name>
    <message>
        <source>裁切图片</source>
        <translation>Crop Image</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>重置</source>
        <translation>Reset</translation>
    </message>
    <message>
        <source>裁切</source>
        <translation>Crop</translation>
    </message>
</context>
<context>
    <name>InlineDetailView</name>
    <message>
        <source>Back to Grid</source>
        <translation>Back to Grid</translation>
    </message>
</context>
<context>
    <name>InspectorEmptyStateView</name>
    <message>
        <source>Inspector.Empty.Title</source>
        <translation>No Selection</translation>
    </message>
    <message>
        <source>Inspector.Empty.Subtitle</source>
        <translation>Select a photo or video to see its details and tags.</translation>
    </message>
</context>
<context>
    <name>InspectorView</name>
    <message numerus="yes">
        <source>items_selected</source>
        <comment>Items selected count</comment>
        <translation>
            <numerusform>%n item selected</numerusform>
            <numerusform>%n items selected</numerusform>
        </translation>
    </message>
    <message>
        <source>Info</source>
        <translation>Info</translation>
    </message>
    <message>
        <source>Tags</source>
        <translation>Tags</translation>
    </message>
    <message>
        <source>Duration:</source>
        <translation>Duration:</translation>
    </message>
    <message>
        <source>Resolution:</source>
        <translation>Resolution:</translation>
    </message>
    <message>
        <source>Frame Rate:</source>
        <translation>Frame Rate:</translation>
    </message>
    <message>
        <source>Codec:</source>
        <translation>Codec:</translation>
    </message>
    <message>
        <source>File Size:</source>
        <translation>File Size:</translation>
    </message>
    <message>
        <source>This file cannot be read: it is no longer there.</source>
        <translation>This file cannot be read: it is no longer there.</translation>
    </message>
    <message>
        <source>This file cannot be read: it is not an ordinary file.</source>
        <translation>This file cannot be read: it is not an ordinary file.</translation>
    </message>
    <message>
        <source>This file cannot be read: you may not read it.</source>
        <translation>This file cannot be read: you may not read it.</translation>
    </message>
    <message>
        <source>This file cannot be read: it is empty.</source>
        <translation>This file cannot be read: it is empty.</translation>
    </message>
    <message>
        <source>This file cannot be read: its content is not a picture.</source>
        <translation>This file cannot be read: its content is not a picture.</translation>
    </message>
    <message>
        <source>This file cannot be read: its picture data is cut short or corrupt.</source>
        <translation>This file cannot be read: its picture data is cut short or corrupt.</translation>
    </message>
    <message>
        <source>This file cannot be read.</source>
        <translation>This file cannot be read.</translation>
    </message>
    <message>
        <source>%1  %2  %3</source>
        <translation>%1  %2  %3</translation>
    </message>
    <message>
        <source>This picture cannot be shown: it has more pixels than Orvanta decodes at once.</source>
        <translation>This picture cannot be shown: it has more pixels than Orvanta decodes at once.</translation>
    </message>
    <message>
        <source>This picture cannot be shown: it is a progressive JPEG too large to be decoded within the memory Orvanta allows.</source>
        <translation>This picture cannot be shown: it is a progressive JPEG too large to be decoded within the memory Orvanta allows.</translation>
    </message>
</context>
<context>
    <name>JPEGQualityDialog</name>
    <message>
        <source>选择JPEG质量</source>
        <translation>Choose JPEG Quality</translation>
    </message>
    <message>
        <source>请选择导出照片的JPEG质量（1-100）</source>
        <translation>Choose the JPEG quality of the exported photos (1-100)</translation>
    </message>
    <message>
        <source>导出</source>
        <translation>Export</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>OrvManage</name>
    <message>
        <source>准备生成缩略图...</source>
        <translation>Preparing thumbnails...</translation>
    </message>
    <message>
        <source>处理完成</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>thumb_progress</source>
        <translation>Thumbnails: %1/%2</translation>
    </message>
    <message>
        <source>embed_progress</source>
        <translation>Vectors: %1/%2</translation>
    </message>
</context>
<context>
    <name>OrvantaApp</name>
    <message>
        <source>Settings</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>About Orvanta</source>
        <translation>About Orvanta</translation>
    </message>
    <message>
        <source>检查更新...</source>
        <translation>Check for Updates...</translation>
    </message>
    <message>
        <source>Settings...</source>
        <translation>Settings...</translation>
    </message>
    <message>
        <source>Quit Orvanta</source>
        <translation>Quit Orvanta</translation>
    </message>
    <message>
        <source>File</source>
        <translation>File</translation>
    </message>
    <message>
        <source>New Window</source>
        <translation>New Window</translation>
    </message>
    <message>
        <source>Close Window</source>
        <translation>Close Window</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>帮助</source>
        <translation>Orvanta Help</translation>
    </message>
</context>
<context>
    <name>PhotoGridItemView</name>
    <message>
        <source>VIDEO</source>
        <translation>VIDEO</translation>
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
        <translation>Preview</translation>
    </message>
    <message>
        <source>AI Analysis</source>
        <translation>AI Analysis</translation>
    </message>
    <message>
        <source>%1 of %2 files could not be analysed, so search cannot find them.</source>
        <translation>%1 of %2 files could not be analysed, so search cannot find them.</translation>
    </message>
</context>
<context>
    <name>QAbstractFileIconProvider</name>
    <message>
        <source>Folder</source>
        <comment>All other platforms</comment>
        <translation>Folder</translation>
    </message>
    <message>
        <source>Drive</source>
        <translation>Drive</translation>
    </message>
</context>
<context>
    <name>QFileDialog</name>
    <message>
        <source>Find Directory</source>
        <translation>Find Folder</translation>
    </message>
    <message>
        <source>Directory:</source>
        <translation>Folder:</translation>
    </message>
    <message>
        <source>Directories</source>
        <translation>Folders</translation>
    </message>
    <message>
        <source>Parent Directory</source>
        <translation>Parent Folder</translation>
    </message>
    <message>
        <source>Go to the parent directory</source>
        <translation>Go to the parent folder</translation>
    </message>
    <message>
        <source>Could not delete directory.</source>
        <translation>Could not delete the folder.</translation>
    </message>
    <message>
        <source>%1
Directory not found.
Please verify the correct directory name was given.</source>
        <translation>%1
Folder not found.
Please check that the folder name is correct.</translation>
    </message>
</context>
<context>
    <name>RotateMenu</name>
    <message>
        <source>Rotate</source>
        <translation>Rotate</translation>
    </message>
    <message>
        <source>Rotate Left</source>
        <translation>Rotate Left</translation>
    </message>
    <message>
        <source>Rotate Right</source>
        <translation>Rotate Right</translation>
    </message>
    <message>
        <source>Flip Horizontal</source>
        <translation>Flip Horizontal</translation>
    </message>
    <message>
        <source>Flip Vertical</source>
        <translation>Flip Vertical</translation>
    </message>
</context>
<context>
    <name>SearchResultsView</name>
    <message>
        <source>Select a folder to view media files.</source>
        <translation>Select a folder to view media files.</translation>
    </message>
    <message>
        <source>搜索中...</source>
        <translation>Searching...</translation>
    </message>
    <message>
        <source>没有找到匹配的图片</source>
        <translation>No matching photos found</translation>
    </message>
    <message>
        <source>尝试使用不同的关键词</source>
        <translation>Try different keywords</translation>
    </message>
    <message>
        <source>该标签下没有媒体文件</source>
        <translation>No media files with this tag</translation>
    </message>
    <message>
        <source>No media files with this rating</source>
        <translation>No media files with this rating</translation>
    </message>
    <message>
        <source>No media files in this folder</source>
        <translation>No media files in this folder</translation>
    </message>
    <message>
        <source>The search models are missing</source>
        <translation>The search models are missing</translation>
    </message>
    <message>
        <source>Search needs the model files in %1 (see &quot;Model files&quot; in the README). Browsing, viewing and tagging work without them.</source>
        <translation>Search needs the model files in %1 (see &quot;Model files&quot; in the README). Browsing, viewing and tagging work without them.</translation>
    </message>
</context>
<context>
    <name>SettingsView</name>
    <message>
        <source>缓存</source>
        <translation>Cache</translation>
    </message>
    <message>
        <source>Cache Size:</source>
        <translation>Cache Size:</translation>
    </message>
    <message>
        <source>Recalculate</source>
        <translation>Recalculate</translation>
    </message>
    <message>
        <source>Clear Cache</source>
        <translation>Clear Cache</translation>
    </message>
    <message>
        <source>软件更新</source>
        <translation>Software Update</translation>
    </message>
    <message>
        <source>当前版本</source>
        <translation>Current Version</translation>
    </message>
    <message>
        <source>v%1 (Build %2)</source>
        <translation>v%1 (Build %2)</translation>
    </message>
    <message>
        <source>检查更新</source>
        <translation>Check for Updates</translation>
    </message>
    <message>
        <source>上次检查</source>
        <translation>Last Checked</translation>
    </message>
    <message>
        <source>正在检查更新...</source>
        <translation>Checking for updates...</translation>
    </message>
</context>
<context>
    <name>SidebarDelegate</name>
    <message>
        <source>New Name</source>
        <translation>New Name</translation>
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
        <translation>Favorites</translation>
    </message>
    <message>
        <source>照片库</source>
        <translation>Library</translation>
    </message>
    <message>
        <source>Ratings</source>
        <translation>Ratings</translation>
    </message>
    <message>
        <source>Tags</source>
        <translation>Tags</translation>
    </message>
    <message>
        <source>No tags</source>
        <translation>No tags</translation>
    </message>
</context>
<context>
    <name>SidebarView</name>
    <message>
        <source>Add Folder</source>
        <translation>Add Folder</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>Remove from Favorites</source>
        <translation>Remove from Favorites</translation>
    </message>
    <message>
        <source>Add to Favorites</source>
        <translation>Add to Favorites</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>Rename</translation>
    </message>
    <message>
        <source>Open in Finder</source>
        <translation>Show in File Manager</translation>
    </message>
</context>
<context>
    <name>StarRatingRow</name>
    <message>
        <source>Rating</source>
        <translation>Rating</translation>
    </message>
    <message numerus="yes">
        <source>%n star(s)</source>
        <translation>
            <numerusform>%n star</numerusform>
            <numerusform>%n stars</numerusform>
        </translation>
    </message>
    <message>
        <source>Clear Rating</source>
        <translation>Clear Rating</translation>
    </message>
</context>
<context>
    <name>StoreProblem</name>
    <message>
        <source>The file is damaged, and it could not be replaced by a repaired copy.</source>
        <translation>The file is damaged, and it could not be replaced by a repaired copy.</translation>
    </message>
    <message>
        <source>Permission denied: its folder cannot be written.</source>
        <translation>Permission denied: its folder cannot be written.</translation>
    </message>
    <message>
        <source>The disk is read-only.</source>
        <translation>The disk is read-only.</translation>
    </message>
    <message>
        <source>A file stands where a folder of its path should be.</source>
        <translation>A file stands where a folder of its path should be.</translation>
    </message>
    <message>
        <source>The disk is full.</source>
        <translation>The disk is full.</translation>
    </message>
    <message>
        <source>%1 is not a regular file (a pipe, a device or a link): the database cannot be used safely with it.</source>
        <translation>%1 is not a regular file (a pipe, a device or a link): the database cannot be used safely with it.</translation>
    </message>
</context>
<context>
    <name>TagBubble</name>
    <message>
        <source>Remove tag</source>
        <translation>Remove tag</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>Rename</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Delete</translation>
    </message>
</context>
<context>
    <name>UpdateAlertModifier</name>
    <message>
        <source>发现新版本 v%1，当前版本 v%2</source>
        <translation>A new version v%1 is available. You have v%2.</translation>
    </message>
    <message>
        <source>立即更新</source>
        <translation>Update Now</translation>
    </message>
    <message>
        <source>稍后提醒</source>
        <translation>Remind Me Later</translation>
    </message>
    <message>
        <source>跳过此版本</source>
        <translation>Skip This Version</translation>
    </message>
    <message>
        <source>检查更新</source>
        <translation>Check for Updates</translation>
    </message>
    <message>
        <source>您已经在使用最新版本 v%1</source>
        <translation>You are using the latest version, v%1.</translation>
    </message>
    <message>
        <source>好的</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>UpdateError</name>
    <message>
        <source>无效的更新服务器地址</source>
        <translation>Invalid update server address</translation>
    </message>
    <message>
        <source>网络连接失败</source>
        <translation>Network connection failed</translation>
    </message>
    <message>
        <source>数据解析失败</source>
        <translation>The answer could not be read</translation>
    </message>
</context>
<context>
    <name>UpdateNotificationWindow</name>
    <message>
        <source>重要更新</source>
        <translation>Critical Update</translation>
    </message>
    <message>
        <source>推荐更新</source>
        <translation>Recommended Update</translation>
    </message>
    <message>
        <source>可选更新</source>
        <translation>Optional Update</translation>
    </message>
    <message>
        <source>发现新版本</source>
        <translation>New Version Available</translation>
    </message>
    <message>
        <source>软件更新</source>
        <translation>Software Update</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>此更新包含重要安全修复，建议立即安装</source>
        <translation>This update contains important security fixes. Install it now.</translation>
    </message>
    <message>
        <source>跳过此版本</source>
        <translation>Skip This Version</translation>
    </message>
    <message>
        <source>稍后提醒</source>
        <translation>Remind Me Later</translation>
    </message>
    <message>
        <source>立即更新</source>
        <translation>Update Now</translation>
    </message>
    <message>
        <source>发布日期: %1</source>
        <translation>Released: %1</translation>
    </message>
    <message>
        <source>隐藏详情</source>
        <translation>Hide Details</translation>
    </message>
    <message>
        <source>显示详情</source>
        <translation>Show Details</translation>
    </message>
    <message>
        <source>✨ 新功能</source>
        <translation>✨ New Features</translation>
    </message>
    <message>
        <source>🚀 改进</source>
        <translation>🚀 Improvements</translation>
    </message>
</context>
<context>
    <name>UpdateService</name>
    <message>
        <source>The request timed out.</source>
        <translation>The request timed out.</translation>
    </message>
    <message>
        <source>The request was cancelled.</source>
        <translation>The request was cancelled.</translation>
    </message>
    <message>
        <source>A server with the specified hostname could not be found.</source>
        <translation>A server with the specified hostname could not be found.</translation>
    </message>
    <message>
        <source>Could not connect to the server.</source>
        <translation>Could not connect to the server.</translation>
    </message>
    <message>
        <source>Too many redirects.</source>
        <translation>Too many redirects.</translation>
    </message>
    <message>
        <source>The server redirected to an address that is not allowed.</source>
        <translation>The server redirected to an address that is not allowed.</translation>
    </message>
    <message>
        <source>A secure connection to the server could not be made.</source>
        <translation>A secure connection to the server could not be made.</translation>
    </message>
    <message>
        <source>The network connection was lost.</source>
        <translation>The network connection was lost.</translation>
    </message>
    <message>
        <source>The request failed.</source>
        <translation>The request failed.</translation>
    </message>
</context>
<context>
    <name>VideoPlayerControlView</name>
    <message>
        <source>Play</source>
        <translation>Play</translation>
    </message>
    <message>
        <source>Back to Thumbnail</source>
        <translation>Back to Thumbnail</translation>
    </message>
    <message>
        <source>This video cannot be played.</source>
        <translation>This video cannot be played.</translation>
    </message>
</context>
<context>
    <name>VideoPlayerView</name>
    <message>
        <source>Play</source>
        <translation>Play</translation>
    </message>
    <message>
        <source>Previous Frame</source>
        <translation>Previous Frame</translation>
    </message>
    <message>
        <source>Next Frame</source>
        <translation>Next Frame</translation>
    </message>
    <message>
        <source>Full Screen</source>
        <translation>Full Screen</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Pause</translation>
    </message>
</context>
<context>
    <name>ViewerContextMenu</name>
    <message>
        <source>Open in Finder</source>
        <translation>Show in File Manager</translation>
    </message>
    <message>
        <source>Open in Photoshop</source>
        <translation>Open in Photoshop</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>Export…</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>Crop</source>
        <translation>Crop</translation>
    </message>
    <message>
        <source>Crop Image</source>
        <translation>Crop Image</translation>
    </message>
    <message>
        <source>Restore Original</source>
        <translation>Restore Original</translation>
    </message>
    <message>
        <source>Delete Backup</source>
        <translation>Delete Backup</translation>
    </message>
    <message>
        <source>删除备份</source>
        <translation>Delete Backup</translation>
    </message>
    <message>
        <source>确定要删除原图备份吗？删除后将无法恢复。</source>
        <translation>Are you sure you want to delete the backup of the original? It cannot be recovered afterwards.</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
</TS>
