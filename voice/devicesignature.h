#pragma once

#include <QByteArray>

// A digest of what decides the sound devices PortAudio finds here: the ALSA
// cards and OSS devices the kernel offers, the ALSA configuration that names
// the plugin devices, and the sound servers (PulseAudio or PipeWire, JACK)
// those reach. Equal signatures mean the device list has not changed, so it
// need not be read again; reading it means restarting PortAudio.
QByteArray sounddevicesignature();
