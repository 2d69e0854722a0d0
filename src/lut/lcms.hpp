// LittleCMS's header as C++17 takes it: its callback types declare 'register'
// parameters unless told not to.
#pragma once

#ifndef CMS_NO_REGISTER_KEYWORD
#define CMS_NO_REGISTER_KEYWORD 1
#endif
#include <lcms2.h>
