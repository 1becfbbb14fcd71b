// Payload conversions: bytes and property-list dictionaries to and from
// dispatch data, copying nothing that can be referenced.

#include "USB/WLProtocol.h"

using dispatch::Data;
using dispatch::DataPtr;

namespace {

// Keeps a mapped data object alive for as long as a view over its bytes lives.
struct WLDispatchData {
    explicit WLDispatchData(DataPtr dispatchData) : dispatchData_(std::move(dispatchData)) {}
    DataPtr dispatchData_;
    std::span<const std::uint8_t> view;
};

} // namespace

DataPtr createReferencingDispatchData(std::shared_ptr<const std::vector<std::uint8_t>> bytes)
{
    if (!bytes)
        return nullptr;
    if (bytes->empty())
        return Data::empty();
    const void* start = bytes->data();
    const std::size_t size = bytes->size();
    return Data::create(start, size, dispatch::mainQueue(), [bytes = std::move(bytes)]() mutable { bytes.reset(); });
}

DataPtr createReferencingDispatchData(const plist::Value& dictionary)
{
    std::optional<plist::Data> written = plist::writeBinary(dictionary);
    if (!written)
        return nullptr;
    return createReferencingDispatchData(std::make_shared<const std::vector<std::uint8_t>>(std::move(*written)));
}

std::optional<plist::Value> dictionaryWithContentsOfDispatchData(const DataPtr& data)
{
    if (!data)
        return std::nullopt;
    // A payload the channel delivered is contiguous already: this copies nothing.
    const void* bytes = nullptr;
    std::size_t size = 0;
    DataPtr mapped = data->map(&bytes, &size);
    if (!mapped)
        return std::nullopt;
    return plist::read(bytes, size);
}

std::shared_ptr<const std::span<const std::uint8_t>> dataWithContentsOfDispatchData(const DataPtr& data)
{
    if (!data)
        return nullptr;
    const void* bytes = nullptr;
    std::size_t size = 0;
    DataPtr mapped = data->map(&bytes, &size);
    if (!mapped)
        return nullptr;
    auto holder = std::make_shared<WLDispatchData>(std::move(mapped));
    holder->view = std::span(static_cast<const std::uint8_t*>(bytes), size);
    return std::shared_ptr<const std::span<const std::uint8_t>>(holder, &holder->view);
}
