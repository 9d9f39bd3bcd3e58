/*
 * Keeps two parallel tables of failure texts, English for the application and Chinese for the
 * installer, and routes diagnostics by the same ResourceTexts value. A caller picks a table with
 * texts_of, then passes one of its fields and the arguments to say, which formats at run time. The
 * compiler therefore cannot check a text against its arguments: placeholders must follow the
 * argument order noted beside the field in Texts.
 */
#include "resource_texts.h"

#include <base/files.h>
#include <base/log.h>
#include <cstdio>

namespace vorlane::packages_detail {

const Texts& texts_of(ResourceTexts texts)
{
    // Filled by position, so the strings must stay in the order of the fields in Texts. Two
    // swapped lines still compile and show the wrong message; a forgotten one shifts the rest and
    // leaves the last field null.
    static const Texts application {
        "Failed to open {}: {}",
        "Failed to read {}: {}",
        "Failed to read dir {}: {}",
        "Failed to strip prefix: {}",
        "Failed to create dir {}: {}",
        "Failed to copy {} -> {}: {}",

        "Failed to read installed state {}: {}",
        "Failed to parse installed state: {}",
        "Failed to serialize state: {}",
        "Failed to write installed state {}: {}",

        "Failed to fetch resource manifest {}: {}",
        "Failed to read resource manifest: {}",
        "Resource manifest returned status {}",
        "Failed to fetch resource manifest signature {}: {}",
        "Resource manifest signature returned status {}",
        "Resource manifest signature cannot be checked: {}",
        "Resource manifest signature is invalid: {}",
        "Failed to parse resource manifest: {}",

        "Failed to open part file {}: {}",
        "Failed to write part file: {}",
        "Failed to finalize zip file: {}",
        "Download {} returned status {}",
        "Download stream error: {}",
        "Failed to download {}: {}",
        "Failed to create cache dir: {1}",
        "Checksum mismatch for {}: expected {}, got {}",

        "Failed to create resource parent {}: {}",
        "Failed to lock the install of {}: {}",
        "Failed to create staging dir {}: {}",
        "The unpacked resource folder {} does not exist",
        "Failed to back up {}: {}",
        "Failed to install resource {0}: Failed to install {1}: {2}",
        "Failed to move {} -> {}: {}",
        "Failed to remove source {}: {}",
        "Failed to remove {}: {}",
        "Failed to restore {}: {}",
        "Failed to clean up {}: {}",
    };
    // A text may leave out an argument by numbering its placeholders: install_failed with name a,
    // target b and message c gives "安装失败 b: c" here, while the application's text shows all three.
    // One string cannot mix {} with numbered placeholders, since fmt rejects that.
    static const Texts installer {
        "打开文件失败 {}: {}",
        "读取文件失败 {}: {}",
        "读取目录失败 {}: {}",
        "计算资源相对路径失败: {}",
        "创建目录失败 {}: {}",
        "复制失败 {} -> {}: {}",

        "读取资源状态失败 {}: {}",
        "解析资源状态失败: {}",
        "序列化资源状态失败: {}",
        "写入资源状态失败 {}: {}",

        "拉取资源清单失败 {}: {}",
        "读取清单内容失败: {}",
        "资源清单返回状态 {}",
        "拉取资源清单签名失败 {}: {}",
        "资源清单签名返回状态 {}",
        "无法校验资源清单签名: {}",
        "资源清单签名无效: {}",
        "解析资源清单失败: {}",

        "打开临时文件失败 {}: {}",
        "写入临时文件失败: {}",
        "完成下载失败: {}",
        "下载 {} 返回状态 {}",
        "下载流错误: {}",
        "下载 {} 失败: {}",
        "创建缓存目录失败 {0}: {1}",
        "校验失败 {}：期望 {}，实际 {}",

        "创建资源父目录失败 {}: {}",
        "锁定资源安装失败 {}: {}",
        "创建临时目录失败 {}: {}",
        "解压后的资源目录不存在 {}，请清理下载缓存后重试",
        "备份失败 {}: {}",
        "安装失败 {1}: {2}",
        "移动失败 {} -> {}: {}",
        "移除源目录失败 {}: {}",
        "删除失败 {}: {}",
        "恢复失败 {}: {}",
        "清理失败 {}: {}",
    };
    // Both tables are function statics, so the returned reference stays valid after the call.
    return texts == ResourceTexts::Installer ? installer : application;
}

void note(ResourceTexts texts, Note level, std::string_view message)
{
    if (texts == ResourceTexts::Installer) {
        // A string_view need not end in a null byte, so its length is passed as the precision. The
        // level is not printed here.
        std::fprintf(stderr, "[InstallerResources] %.*s\n", int(message.size()), message.data());
        return;
    }
    if (level == Note::Warn)
        log::warn("resource_update", "[ResourceUpdate] {}", message);
    else
        log::info("resource_update", "[ResourceUpdate] {}", message);
}

// Just the number reaches os_error_text; the error's category is dropped.
std::string io_error(const std::error_code& error) { return os_error_text(error.value()); }

}
