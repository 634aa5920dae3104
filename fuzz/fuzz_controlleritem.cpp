// Reads a "controllerItem" drag payload from arbitrary bytes, as a drop onto
// the group tree or the channel list does. Whatever was read must write and
// read back to the same bytes, and no group may lie deeper than the bound.
#include "link/controlleritem.h"

#include <QtCore/QByteArray>

#include <cstddef>
#include <cstdint>

namespace {

int depthOf(const QList<controlleritem::Element> &items)
{
    int depth = 0;
    for (const controlleritem::Element &e : items) {
        if (e.kind == controlleritem::Kind::Group)
            depth = qMax(depth, 1 + depthOf(e.children));
    }
    return depth;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    const controlleritem::Document doc = controlleritem::read(bytes);
    if (doc.status != controlleritem::Status::Ok && doc.status != controlleritem::Status::Broken
        && !doc.items.isEmpty())
        __builtin_trap(); // refused payloads yield nothing
    if (depthOf(doc.items) > controlleritem::kMaxDepth)
        __builtin_trap();

    const QByteArray once = controlleritem::write(doc.items);
    const controlleritem::Document again = controlleritem::read(once);
    if (again.status != controlleritem::Status::Ok || controlleritem::write(again.items) != once)
        __builtin_trap();
    return 0;
}
