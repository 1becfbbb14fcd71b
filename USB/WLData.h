#pragma once
// A received payload: one contiguous buffer, valid while this object lives.
// Receivers read it and never write through data().

#include "USB/WLDescribable.h"
#include "platform/dispatch/Data.h"

#include <cstdint>
#include <memory>
#include <string>

class WLData final : public WLDescribable {
public:
    static std::shared_ptr<WLData> create(dispatch::DataPtr mappedDispatchData, const std::uint8_t* data,
                                          std::uint64_t length);
    ~WLData() override;

    const dispatch::DataPtr& dispatchData() const { return dispatchData_; }
    const std::uint8_t* data() const { return data_; }
    std::uint64_t length() const { return length_; }
    // "<WLData: 0x… (N bytes)>"
    std::string description() const override;

private:
    struct Key {
        explicit Key() = default;
    };

public:
    explicit WLData(Key) {}  // for create() only: one allocation with its control block

private:
    dispatch::DataPtr dispatchData_;
    const std::uint8_t* data_ = nullptr;
    std::uint64_t length_ = 0;
};
