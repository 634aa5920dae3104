// Reads a system file from arbitrary bytes the way a recall does: the stream
// part with every count bounded, then the group-tree document. A file read
// without error must write back to bytes that read again to the same bytes;
// a bad one must only be refused.
#include "files/grouptreedocument.h"
#include "files/systemfile.h"

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtCore/QDataStream>

#include <cstddef>
#include <cstdint>

namespace {

systemfile::Status readProject(const QByteArray &bytes, systemfile::Project *project, int *version)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return systemfile::read(&buffer, project, version);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 22))
        return 0;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));

    systemfile::Project project;
    int version = 0;
    if (readProject(bytes, &project, &version) != systemfile::Status::Ok)
        return 0;
    grouptree::Document tree;
    if (grouptree::read(project.treeDocument, version, &tree) && tree.accepted) {
        // The tree written back reads to the same tree.
        const QByteArray once = grouptree::write(tree.items);
        grouptree::Document again;
        if (!grouptree::read(once, systemfile::kFormatVersion, &again) || grouptree::write(again.items) != once)
            __builtin_trap();
    }

    // Written as the current format, read back and written again: the same bytes.
    const QByteArray once = systemfile::toBytes(project);
    systemfile::Project again;
    int againVersion = 0;
    if (readProject(once, &again, &againVersion) != systemfile::Status::Ok
        || againVersion != systemfile::kFormatVersion)
        __builtin_trap();
    if (systemfile::toBytes(again) != once)
        __builtin_trap();
    return 0;
}
