#pragma once
// Every X11 header our platform files use, in one place: Xlib defines `Status` as a macro, which
// would turn our own zonvo::Status into int, so it is removed once all of them are in.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#undef Status
