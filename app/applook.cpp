/*
 * Turns a look id into a Qt style and a palette by way of one constant table. Lookups go through
 * Find(), which gives null for an id outside the table, and each caller settles what that means:
 * IsKnown() says no, StyleName() names Fusion, Apply() takes the default look. MenuLooks() keeps
 * its own list, so a new look needs a row in the table and, to be offered, an entry there.
 */
#include "app/applook.h"

#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

namespace {
struct SLookColours {
    int id;
    const char* style;
    // Empty window colour: the style's own palette.
    const char* window;
    // The colours from here on are read only when window is not empty.
    const char* button;
    const char* base;
    const char* text;
    const char* highlight;
    const char* highlightedText;
};

// Colours after the products the looks are named for.
const SLookColours kLooks[] = {
    {AppLook::Windows2000, "Windows", "#d4d0c8", "#d4d0c8", "#ffffff", "#000000", "#0a246a", "#ffffff"},
    {AppLook::OfficeXP, "Fusion", "#f9f8f7", "#ece9e6", "#ffffff", "#000000", "#b6bdd2", "#000000"},
    {AppLook::WindowsXP, "Windows", "#ece9d8", "#ece9d8", "#ffffff", "#000000", "#316ac5", "#ffffff"},
    {AppLook::Office2003, "Fusion", "#c3daf9", "#d7e6fb", "#ffffff", "#000000", "#ffc76b", "#000000"},
    {AppLook::VS2005, "Fusion", "#eeede5", "#f5f4ee", "#ffffff", "#000000", "#c1d2ee", "#000000"},
    {AppLook::VS2008, "Fusion", "#d6dbe9", "#e9ecf4", "#ffffff", "#000000", "#3399ff", "#ffffff"},
    {AppLook::Office2007Blue, "Fusion", "#bfdbff", "#dae9fd", "#ffffff", "#15428b", "#ffe08a", "#000000"},
    {AppLook::Office2007Black, "Fusion", "#3b3b3b", "#535353", "#2b2b2b", "#f0f0f0", "#f5b84a", "#000000"},
    {AppLook::Office2007Silver, "Fusion", "#d0d4dd", "#e4e7ee", "#ffffff", "#000000", "#ffe08a", "#000000"},
    {AppLook::Office2007Aqua, "Fusion", "#c4d6e4", "#dfeaf3", "#ffffff", "#1e395b", "#9fd2ef", "#000000"},
    {AppLook::Windows7, "Fusion", "", "", "", "", "", ""},
};

const SLookColours* Find(int id)
{
    for (const SLookColours& look : kLooks)
        if (look.id == id)
            return &look;
    return nullptr;
}

QPalette MakePalette(const SLookColours& look, const QPalette& standard)
{
    if (*look.window == '\0')
        return standard;
    const QColor window(look.window);
    const QColor button(look.button);
    const QColor text(look.text);
    // Qt works out the remaining roles, such as light and dark edges, from these two colours; the
    // calls below then replace the roles the table names.
    QPalette pal(button, window);
    pal.setColor(QPalette::Base, QColor(look.base));
    pal.setColor(QPalette::AlternateBase, window);
    pal.setColor(QPalette::Text, text);
    pal.setColor(QPalette::WindowText, text);
    pal.setColor(QPalette::ButtonText, text);
    pal.setColor(QPalette::ToolTipBase, QColor("#ffffe1"));
    pal.setColor(QPalette::ToolTipText, Qt::black);
    pal.setColor(QPalette::Highlight, QColor(look.highlight));
    pal.setColor(QPalette::HighlightedText, QColor(look.highlightedText));
    // Lightness runs from 0 to 255: #3b3b3b gives 59 and takes the first grey, #d4d0c8 gives 206
    // and takes the second.
    const QColor disabled = window.lightness() < 128 ? QColor("#8a8a8a") : QColor("#8d8d8d");
    // setColor() without a group sets a role for all groups, so the disabled greys must come after
    // the calls above or they would be overwritten.
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        pal.setColor(QPalette::Disabled, role, disabled);
    return pal;
}
} // namespace

namespace AppLook {
bool IsKnown(int id)
{
    return Find(id) != nullptr;
}

const std::vector<int>& MenuLooks()
{
    // Windows7 has a row in the table but no item here.
    static const std::vector<int> looks = {Windows2000,    OfficeXP,        WindowsXP,        Office2003,
                                           VS2005,         VS2008,          Office2007Blue,   Office2007Black,
                                           Office2007Silver, Office2007Aqua};
    return looks;
}

QString StyleName(int id)
{
    const SLookColours* look = Find(id);
    return QString::fromLatin1(look != nullptr ? look->style : "Fusion");
}

void Apply(int id)
{
    const SLookColours* look = Find(id);
    if (look == nullptr)
        look = Find(Default);
    QStyle* style = QStyleFactory::create(QString::fromLatin1(look->style));
    if (style == nullptr)
        style = QStyleFactory::create(QStringLiteral("Fusion"));
    if (style != nullptr)
        QApplication::setStyle(style); // the application takes it over
    // The standard palette is asked of the style now in force, so this must follow setStyle().
    QApplication::setPalette(MakePalette(*look, QApplication::style()->standardPalette()));
}
} // namespace AppLook
