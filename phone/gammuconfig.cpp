/*
 * Reads and rewrites the phone's connection settings in Gammu's ini file, offers choices for them
 * and tries them out. Reading and writing share one line parser, and the writer replaces just the
 * keys it manages in the [gammu] section, so comments and other keys survive. The lists of
 * connections, devices and models do not depend on that file. TestPhoneConnection runs Gammu
 * through the CGammuApi it is given, and the hint functions turn Gammu's error codes into German
 * advice for the user.
 */
#include "phone/gammuconfig.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include "base/atomicfile.h"
#include "phone/gammuapi.h"

namespace fs = std::filesystem;

namespace {
// A carriage return counts as a blank, so files with CRLF line ends read the same. Text of nothing
// but blanks gives an empty string.
std::string Trim(const std::string& text)
{
    const auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

std::string Lower(std::string text)
{
    // The unsigned char parameter is needed: std::tolower is undefined for negative char values,
    // which the bytes of an umlaut in UTF-8 can be.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The section name of a "[name]" line, or empty.
std::string SectionOf(const std::string& line)
{
    // "[ Gammu ]" gives "gammu"; "[]" gives an empty name and so counts as no section line.
    const std::string trimmed = Trim(line);
    if (trimmed.size() < 2 || trimmed.front() != '[' || trimmed.back() != ']')
        return {};
    return Lower(Trim(trimmed.substr(1, trimmed.size() - 2)));
}

// The key of a "key = value" line, or empty for comments and other lines.
std::string KeyOf(const std::string& line, std::string* value = nullptr)
{
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '#')
        return {};
    // Splits at the first "=", so a value may hold more of them. The key is lowered, the value
    // keeps its case.
    const auto eq = trimmed.find('=');
    if (eq == std::string::npos)
        return {};
    if (value != nullptr)
        *value = Trim(trimmed.substr(eq + 1));
    return Lower(Trim(trimmed.substr(0, eq)));
}

// bExists tells whether the file could be opened. A missing file and an unreadable one both give
// no lines; ReadGammuSettings tells them apart.
std::vector<std::string> Lines(const std::string& path, bool& bExists)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    bExists = bool(in);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}
} // namespace

std::string GammuConfigPath(const std::string& forced)
{
    if (!forced.empty())
        return forced;
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : ".") + "/.gammurc";
}

// A missing file is no error and leaves the settings empty. If a key occurs more than once, the
// last one wins, and "port" counts as "device".
bool ReadGammuSettings(const std::string& path, SGammuSettings& settings, std::string& csError)
{
    settings = SGammuSettings{};
    bool bExists = false;
    const std::vector<std::string> lines = Lines(path, bExists);
    std::error_code ec;
    if (!bExists && fs::exists(path, ec)) {
        csError = "Die Gammu-Konfiguration " + path + " ist nicht lesbar.";
        return false;
    }
    bool bInGammu = false;
    for (const std::string& line : lines) {
        const std::string section = SectionOf(line);
        if (!section.empty()) {
            bInGammu = section == "gammu";
            continue;
        }
        std::string value;
        const std::string key = bInGammu ? KeyOf(line, &value) : std::string();
        if (key == "connection")
            settings.connection = value;
        else if (key == "device" || key == "port")
            settings.device = value;
        else if (key == "model")
            settings.model = value;
    }
    return true;
}

// Puts the wanted lines directly below the first [gammu] header and drops that section's old ones.
// With connection "at" and device "/dev/ttyACM0", a section of "port = /dev/ttyS0" and a log file
// line becomes the new connection and device lines, followed by the log file line.
bool WriteGammuSettings(const std::string& path, const SGammuSettings& settings, std::string& csError)
{
    // A line break inside a value would start a new line in the file, to be read as a key or
    // section of its own. This is tested before the file is touched.
    for (const std::string* value : {&settings.connection, &settings.device, &settings.model})
        if (value->find_first_of("\r\n") != std::string::npos) {
            csError = "Ein Wert der Telefoneinstellungen enthält einen Zeilenumbruch.";
            return false;
        }
    bool bExists = false;
    const std::vector<std::string> lines = Lines(path, bExists);
    const std::pair<const char*, const std::string*> keys[] = {
        {"connection", &settings.connection}, {"device", &settings.device}, {"model", &settings.model}};
    // An empty setting writes no line, which removes it from the section.
    auto Wanted = [&]() {
        std::string out;
        for (const auto& [key, value] : keys)
            if (!value->empty())
                out += std::string(key) + " = " + *value + "\n";
        return out;
    };
    std::string out;
    bool bInGammu = false, bDone = false;
    for (const std::string& line : lines) {
        const std::string section = SectionOf(line);
        if (!section.empty()) {
            bInGammu = section == "gammu" && !bDone;
            out += line + "\n";
            if (bInGammu) {
                out += Wanted();
                bDone = true;
            }
            continue;
        }
        // The old values of the three keys go; "port" is Gammu's old name
        // for the device.
        const std::string key = bInGammu ? KeyOf(line) : std::string();
        if (key == "connection" || key == "device" || key == "port" || key == "model")
            continue;
        out += line + "\n";
    }
    // Without a [gammu] section a new one goes in front, set off by a blank line when there is
    // other content.
    if (!bDone)
        out = "[gammu]\n" + Wanted() + (out.empty() ? "" : "\n" + out);
    return WriteFileAtomically(path, out, csError);
}

// Built on the first call and kept until the program ends, so the reference stays valid. Each name
// has a row in GammuConnectionDescription; a name added here without one gets an empty
// description.
const std::vector<std::string>& GammuConnections()
{
    static const std::vector<std::string> connections = {
        "at",         "at19200",      "at115200",   "blueat",      "bluerfat",     "blueobex",
        "bluerfobex", "bluephonet",   "bluerfphonet", "bluefbus",  "bluerfgnapbus", "irdaat",
        "irdaobex",   "irdaphonet",   "irdagnapbus", "fbus",       "fbususb",      "fbusdlr3",
        "fbuspl2303", "dku2phonet",   "dku2at",     "dku5fbus",    "mbus",         "none"};
    return connections;
}

std::string GammuConnectionDescription(const std::string& connection)
{
    static const std::pair<const char*, const char*> kDescriptions[] = {
        {"at", "USB- oder serielles Kabel, AT-Befehle: passt für die meisten Telefone"},
        {"at19200", "Serielles Kabel, AT-Befehle mit 19200 Baud: für ältere Telefone"},
        {"at115200", "USB- oder serielles Kabel, AT-Befehle mit 115200 Baud"},
        {"blueat", "Bluetooth, AT-Befehle; Gammu sucht den Kanal selbst"},
        {"bluerfat", "Bluetooth über ein RFCOMM-Gerät (/dev/rfcomm0), AT-Befehle"},
        {"blueobex", "Bluetooth, OBEX: für Sony Ericsson, Samsung und neuere Telefone"},
        {"bluerfobex", "Bluetooth über ein RFCOMM-Gerät, OBEX"},
        {"bluephonet", "Bluetooth, Nokia-Protokoll Phonet"},
        {"bluerfphonet", "Bluetooth über ein RFCOMM-Gerät, Nokia-Protokoll Phonet"},
        {"bluefbus", "Bluetooth, Nokia-Protokoll FBUS"},
        {"bluerfgnapbus", "Bluetooth, Gnapplet auf Symbian-Telefonen"},
        {"irdaat", "Infrarot, AT-Befehle"},
        {"irdaobex", "Infrarot, OBEX"},
        {"irdaphonet", "Infrarot, Nokia-Protokoll Phonet"},
        {"irdagnapbus", "Infrarot, Gnapplet auf Symbian-Telefonen"},
        {"fbus", "Serielles Nokia-Kabel, Protokoll FBUS"},
        {"fbususb", "Nokia-USB-Kabel (CA-42 u. a.), Protokoll FBUS"},
        {"fbusdlr3", "Nokia-Kabel DLR-3, Protokoll FBUS"},
        {"fbuspl2303", "Nokia-Kabel mit PL2303-Baustein, Protokoll FBUS"},
        {"dku2phonet", "Nokia-USB-Kabel DKU-2, Protokoll Phonet"},
        {"dku2at", "Nokia-USB-Kabel DKU-2, AT-Befehle"},
        {"dku5fbus", "Nokia-USB-Kabel DKU-5, Protokoll FBUS"},
        {"mbus", "Serielles Nokia-Kabel, Protokoll MBUS: sehr alte Telefone"},
        {"none", "Kein Telefon: Gammus Testtelefon (Modell \"dummy\", das Gerät ist ein Ordner)"}};
    for (const auto& [name, description] : kDescriptions)
        if (connection == name)
            return description;
    return {};
}

// The by-id paths come first, then the plain device nodes, so one phone can appear under both. A
// directory that cannot be opened adds nothing, because that error goes into ec instead of being
// thrown.
std::vector<std::string> FindPhoneDevices(const std::string& devRoot)
{
    std::vector<std::string> devices;
    std::error_code ec;
    const fs::path root(devRoot);
    for (const auto& item : fs::directory_iterator(root / "serial" / "by-id", ec))
        devices.push_back(item.path().string());
    std::sort(devices.begin(), devices.end());
    // USB first: a phone on a cable is ttyACM or ttyUSB; ttyS0..31 exist on
    // most machines whether a port is there or not.
    static const char* const kPrefixes[] = {"ttyACM", "ttyUSB", "rfcomm", "ttyS"};
    // group is the index into kPrefixes and so the rank in the list.
    struct SFound {
        std::size_t group;
        std::string name;
    };
    std::vector<SFound> others;
    for (const auto& item : fs::directory_iterator(root, ec)) {
        const std::string name = item.path().filename().string();
        for (std::size_t group = 0; group < std::size(kPrefixes); ++group) {
            const std::string prefix = kPrefixes[group];
            // Digits and nothing else must follow the prefix: "ttyS0" passes, "ttyS" and "ttySAC0"
            // do not.
            if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
                std::all_of(name.begin() + long(prefix.size()), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
                others.push_back({group, name});
        }
    }
    std::sort(others.begin(), others.end(), [](const SFound& a, const SFound& b) {
        // Length before name puts the numbers in their natural order: ttyS2 comes before ttyS10.
        return std::tuple(a.group, a.name.size(), a.name) < std::tuple(b.group, b.name.size(), b.name);
    });
    for (const SFound& found : others)
        devices.push_back((root / found.name).string());
    return devices;
}

std::vector<std::string> GammuKnownModels()
{
    // Gammu matches "model" against the name lists of the phone modules it
    // registers; the lists are the first member of each module's table,
    // which the library exports though no installed header declares it.
    static const char* const kModules[] = {"ATGENPhone", "DUMMYPhone",  "OBEXGENPhone", "GNAPGENPhone", "S60Phone",
                                           "ALCATELPhone", "ATOBEXPhone", "N650Phone",  "N6110Phone",   "N6510Phone",
                                           "N7110Phone",   "N9210Phone",  "N3320Phone", "N3650Phone"};
    std::vector<std::string> models;
    for (const char* module : kModules) {
        // Searches the libraries already loaded into the process; a table that is not found gives
        // null and is skipped.
        const void* table = ::dlsym(RTLD_DEFAULT, module);
        // Reads the first pointer of the table as the name list. The compiler cannot check this
        // layout, so it holds only while the list stays the first member.
        const char* list = table != nullptr ? *static_cast<const char* const*>(table) : nullptr;
        if (list == nullptr)
            continue;
        std::stringstream names(list);
        std::string name;
        // Names are separated by "|"; one that several modules list is taken once, at its first
        // place.
        while (std::getline(names, name, '|'))
            if (!name.empty() && std::find(models.begin(), models.end(), name) == models.end())
                models.push_back(name);
    }
    return models;
}

bool IsKnownGammuModel(const std::string& model)
{
    if (model.empty() || model == "auto")
        return true;
    static const std::vector<std::string> models = GammuKnownModels();
    // An empty list means that no names could be read, not that no model exists, so any name is
    // then accepted.
    return models.empty() || std::find(models.begin(), models.end(), model) != models.end();
}

// An empty result means there is no particular advice for the code; GammuErrorHint then puts a
// general sentence in its place.
std::string GammuConnectHint(GSM_Error error, const std::string& configPath, const std::string& device)
{
    const std::string named = device.empty() ? std::string("Das Gerät des Telefons") : "Das Gerät " + device;
    switch (error) {
    case ERR_CANTOPENFILE:
    case ERR_NONE_SECTION:
        return "Keine Gammu-Konfiguration gefunden" + (configPath.empty() ? std::string() : " (" + configPath + ")") +
               ": bitte im Fenster unter Extras > Telefoneinstellungen Verbindung und Gerät eintragen.";
    case ERR_DEVICENOTEXIST:
    case ERR_DEVICEOPENERROR:
        return named + " gibt es nicht: ist das Telefon angeschlossen (Kabel, Bluetooth) und das Gerät in den "
                       "Telefoneinstellungen richtig?";
    case ERR_DEVICENOPERMISSION: {
        // Gammu says so also for a folder (the dummy driver's) that is missing.
        struct stat st {};
        if (!device.empty() && ::stat(device.c_str(), &st) != 0)
            return named + " gibt es nicht: bitte in den Telefoneinstellungen das richtige Gerät eintragen.";
        // st is filled here, because the test above has returned if stat failed. A character
        // device gets the advice about the group, a folder or plain file the general one below.
        if (!device.empty() && S_ISCHR(st.st_mode))
            return "Keine Berechtigung für " + device +
                   ": den Benutzer in die Gruppe \"dialout\" aufnehmen und neu anmelden.";
        return "Keine Berechtigung für " + (device.empty() ? std::string("das Gerät des Telefons") : device) +
               ": bitte die Rechte prüfen oder in den Telefoneinstellungen ein anderes Gerät eintragen.";
    }
    case ERR_TIMEOUT:
        return "Das Telefon antwortet nicht: ist es eingeschaltet und entsperrt, und passen Verbindung und Modell "
               "in den Telefoneinstellungen?";
    case ERR_DEVICELOCKED:
    case ERR_DEVICEBUSY:
        return named + " wird gerade von einem anderen Programm benutzt.";
    case ERR_UNKNOWNCONNECTIONTYPESTRING:
        return "Gammu kennt die eingetragene Verbindung nicht: bitte in den Telefoneinstellungen eine aus der Liste "
               "wählen.";
    case ERR_UNKNOWNMODELSTRING:
        return "Gammu kennt das eingetragene Modell nicht: das Feld in den Telefoneinstellungen leer lassen, dann "
               "erkennt Gammu es selbst.";
    default:
        return {};
    }
}

std::string GammuErrorHint(GSM_Error error, const std::string& gammuText, const std::string& configPath,
                           const std::string& device)
{
    std::string hint = GammuConnectHint(error, configPath, device);
    if (hint.empty())
        hint = "Die Verbindung zum Telefon ist fehlgeschlagen.";
    return hint + " (Gammu: " + gammuText + ")";
}

// Makes a whole connection and asks for manufacturer and model. csResult holds the text for the
// user either way: the two names on true, the reason on false. Once the state machine is
// allocated, each way out frees it exactly once.
bool TestPhoneConnection(CGammuApi& gammu, const std::string& configPath, std::string& csResult)
{
    GSM_StateMachine* s = gammu.AllocStateMachine();
    if (s == nullptr) {
        csResult = "Gammu konnte nicht gestartet werden.";
        return false;
    }
    // Empty until the configuration has been read; earlier errors are worded without a device
    // name.
    std::string device;
    auto Fail = [&](GSM_Error error) {
        csResult = GammuErrorHint(error, gammu.ErrorString(error), configPath, device);
        gammu.FreeStateMachine(s);
        return false;
    };
    INI_Section* cfg = nullptr;
    GSM_Error error = gammu.FindGammuRC(&cfg, configPath.c_str());
    if (error != ERR_NONE)
        return Fail(error);
    error = gammu.ReadConfig(cfg, gammu.GetConfig(s, 0), 0);
    // Freed before the error is looked at, so both outcomes release it.
    gammu.IniFree(cfg);
    if (error != ERR_NONE)
        return Fail(error);
    gammu.SetConfigNum(s, 1);
    if (const GSM_Config* config = gammu.GetConfig(s, 0); config != nullptr && config->Device != nullptr)
        device = config->Device;
    error = gammu.InitConnection(s, 1);
    if (error != ERR_NONE)
        return Fail(error);
    // One byte more than Gammu's length limits and zero-filled, which leaves room for the
    // terminator.
    char maker[GSM_MAX_MANUFACTURER_LENGTH + 1] = {};
    char model[GSM_MAX_MODEL_LENGTH + 1] = {};
    error = gammu.GetManufacturer(s, maker);
    if (error == ERR_NONE)
        error = gammu.GetModel(s, model);
    // Comes before the error check because the connection is open whether or not the queries
    // worked. Its own result is dropped, so the error reported is the one from the queries.
    gammu.TerminateConnection(s);
    if (error != ERR_NONE)
        return Fail(error);
    gammu.FreeStateMachine(s);
    csResult = std::string("Hersteller: ") + maker + " Modell: " + model;
    return true;
}
