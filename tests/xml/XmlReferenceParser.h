#pragma once

#include "xml/KXXmlDocument.h"

namespace kxdtest {

// Loads text into doc the plain, recursive way (text must not be null).
void ReferenceLoad(kxd::CXmlDocument& doc, const char* text);

}  // namespace kxdtest
