/*
 * Holds a mapped dispatch data object together with a pointer to its bytes and their count, taken
 * as given by create(); the destructor clears the pointer before dropping the object that keeps
 * those bytes valid.
 */
#include "USB/WLData.h"

#include <cstdio>

std::shared_ptr<WLData> WLData::create(dispatch::DataPtr mappedDispatchData, const std::uint8_t* data,
                                       std::uint64_t length)
{
    auto payload = std::make_shared<WLData>(Key());
    payload->dispatchData_ = std::move(mappedDispatchData);
    payload->data_ = data;
    payload->length_ = length;
    return payload;
}

WLData::~WLData()
{
    data_ = nullptr;
    length_ = 0;
    dispatchData_.reset();
}

std::string WLData::description() const
{
    char text[64];
    std::snprintf(text, sizeof text, "<WLData: %p (%zu bytes)>", static_cast<const void*>(this),
                  static_cast<std::size_t>(length_));
    return text;
}
