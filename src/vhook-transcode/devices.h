// The device formats (lavfi, v4l2, x11grab, alsa, ...) come from libavdevice,
// whose own libraries (X11, SDL, PulseAudio and the filters' dozens) take
// longer to load than the rest of the host together: about 55 ms of every
// run. So the host does not link it, and loads it when a -f names a format
// that libavformat does not know.
#pragma once

#include <string>

// Loads libavdevice and registers its formats, once. Returns false, with
// *why set, when it cannot be loaded.
bool LoadDevices(std::string *why);

// The libavdevice version loaded, or 0 when it cannot be.
unsigned LoadedDevicesVersion();
