#pragma once

#include <QString>

#include <vector>

// The application looks of "&Anwendungsdarstellung", mapped onto Qt styles
// and palettes. The ids and the stored "ApplicationLook" value are those the
// profile has always held.
namespace AppLook {
constexpr int Windows2000 = 205;
constexpr int OfficeXP = 206;
constexpr int WindowsXP = 207;
constexpr int Office2003 = 208;
constexpr int VS2005 = 209;
constexpr int VS2008 = 210;
constexpr int Office2007Blue = 215;
constexpr int Office2007Black = 216;
constexpr int Office2007Silver = 217;
constexpr int Office2007Aqua = 218;
constexpr int Windows7 = 219;
constexpr int Default = Windows7;

bool IsKnown(int id);
// Every look with an item in the menu, in menu order.
const std::vector<int>& MenuLooks();
// The Qt style the look is drawn with.
QString StyleName(int id);
// Switches the whole application to the look.
void Apply(int id);
} // namespace AppLook
