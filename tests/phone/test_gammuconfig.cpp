#include <gtest/gtest.h>

#include <filesystem>

#include "phone/gammuconfig.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

// The phone devices of a /dev folder: by-id links first, then the cable,
// Bluetooth and serial ports in number order; other devices stay out.
TEST(GammuConfig, FindPhoneDevicesInAFakeDevFolder)
{
    CTempDir dev;
    fs::create_directories(dev.Path() / "serial" / "by-id");
    for (const char* name : {"ttyS10", "ttyS2", "ttyUSB0", "rfcomm0", "ttyACM1", "ttyACM0", "tty0", "ttyS",
                             "ttySTM0", "sda", "serial/by-id/usb-Nokia_Phone-if00"})
        WriteWholeFile(dev.Path() / name, "");
    const std::string root = dev.Path().string();
    EXPECT_EQ(FindPhoneDevices(root),
              (std::vector<std::string>{root + "/serial/by-id/usb-Nokia_Phone-if00", root + "/ttyACM0",
                                        root + "/ttyACM1", root + "/ttyUSB0", root + "/rfcomm0", root + "/ttyS2",
                                        root + "/ttyS10"}));
    EXPECT_TRUE(FindPhoneDevices((dev.Path() / "fehlt").string()).empty());
}

// The model field takes what Gammu's phone modules name; a typo is caught.
TEST(GammuConfig, KnownModels)
{
    for (const char* model : {"", "auto", "at", "obex", "obexirmc", "dummy", "6310i", "sonyericsson"})
        EXPECT_TRUE(IsKnownGammuModel(model)) << model;
    for (const char* model : {"Nokia 6310i", "AT", "6310x", "obe"})
        EXPECT_FALSE(IsKnownGammuModel(model)) << model;
}

// Each connection offered has its German line.
TEST(GammuConfig, EveryConnectionIsDescribed)
{
    for (const std::string& connection : GammuConnections())
        EXPECT_FALSE(GammuConnectionDescription(connection).empty()) << connection;
    EXPECT_TRUE(GammuConnectionDescription("gibtsnicht").empty());
}
