#pragma once
// What a channel can carry as user info: anything that can describe itself.

#include <string>

class WLDescribable {
public:
    virtual ~WLDescribable() = default;
    virtual std::string description() const = 0;
};
