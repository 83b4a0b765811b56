#pragma once

#include <memory>

#include "package/MsgPackage.h"

// A package owned by its holder: returned to its pool with the holder.
struct MsgPackageDelete {
    void operator()(MsgPackage* pkg) const { MsgPackage::Destroy(pkg); }
};
using MsgPackagePtr = std::unique_ptr<MsgPackage, MsgPackageDelete>;
