#pragma once

#include <gammu.h>

#include <string>
#include <vector>

class CGammuApi;

// The part of Gammu's configuration file that the phone set-up edits: the
// keys of section [gammu].
struct SGammuSettings {
    std::string connection;
    std::string device;
    std::string model;
};

// The file Gammu reads: `forced` when set, else the user's ~/.gammurc.
std::string GammuConfigPath(const std::string& forced);

// Reads the keys of [gammu]; a missing file gives empty settings and true.
bool ReadGammuSettings(const std::string& path, SGammuSettings& settings, std::string& csError);

// Sets the keys of [gammu] and keeps every other line, other sections
// included; the file is replaced as a whole. An empty value removes its key.
bool WriteGammuSettings(const std::string& path, const SGammuSettings& settings, std::string& csError);

// The connection types Gammu knows, the common ones first.
const std::vector<std::string>& GammuConnections();
// One German line saying what a connection type of that list is for; empty
// for others.
std::string GammuConnectionDescription(const std::string& connection);

// Serial, USB and Bluetooth devices found under `devRoot` (/dev):
// serial/by-id/*, then ttyACM*, ttyUSB*, rfcomm*, ttyS*, each in number order.
std::vector<std::string> FindPhoneDevices(const std::string& devRoot = "/dev");

// The names Gammu takes for "model": those of its phone modules ("at",
// "obex", "dummy", "6310i", ...), as the installed library lists them.
std::vector<std::string> GammuKnownModels();
// Empty and "auto" mean automatic and are fine. True as well when the
// library does not let its list be read, as then nothing can be checked.
bool IsKnownGammuModel(const std::string& model);

// What to do when connecting fails, in German, for the common failures (no
// configuration, device missing, permission denied, timeout); empty for
// others. `configPath`: the configuration looked for; `device`: the device
// configured, if known ("dialout" is named only for a device file).
std::string GammuConnectHint(GSM_Error error, const std::string& configPath, const std::string& device);
// The same as one line, a general one where there is no hint, followed by
// Gammu's text.
std::string GammuErrorHint(GSM_Error error, const std::string& gammuText, const std::string& configPath = {},
                           const std::string& device = {});

// Connects with the settings of the file and asks for manufacturer and model;
// true with "Hersteller: ... Modell: ..." in `csResult`, else the German
// reason.
bool TestPhoneConnection(CGammuApi& gammu, const std::string& configPath, std::string& csResult);
