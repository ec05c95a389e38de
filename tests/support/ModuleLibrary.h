// The built module loaded with dlopen, as a cell controller loads it, with its exports.
#pragma once

#include "cellhost/ModuleLoader.h"

namespace zv::test {

class TModuleLibrary : public cellhost::TModuleLoader {
public:
  TModuleLibrary() : TModuleLoader(ZV_MODULE_PATH) {}
};

}  // namespace zv::test
