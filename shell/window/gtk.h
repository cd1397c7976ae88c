// The desktop backend of the window layer: GTK 3 windows showing their pages
// in WebKitGTK, the application menu as a GtkMenuBar. It is a module of its
// own (tolva-gtk.so beside the program), loaded only when chosen: WebKit
// starts threads as soon as it is loaded, and a process without a display
// has no use for it. This header carries none of the GTK headers.
#pragma once

#include "shell/window/window.h"

namespace tolva::shell::window {

// The module's file name, looked for beside the program.
inline constexpr const char* kGtkModule = "tolva-gtk.so";
// The module's one entry: a new runtime owned by the caller. GTK runs on a
// thread of the runtime's own, opened by start(); the handlers run on the
// runtime's event thread as with every backend.
inline constexpr const char* kGtkEntry = "tolva_new_gtk_runtime";
using GtkEntry = Runtime* (*)(const RuntimeOptions& options);

}  // namespace tolva::shell::window
