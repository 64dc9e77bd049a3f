// The model types of this library, for programs that link it as an ordinary archive.
#pragma once

namespace memory_controllers_models {

// Keeps every model's factory registration in a program that names no model class itself.
void linkAll();

} // namespace memory_controllers_models
