// The console's images by the numbers they have always had (the menu and task pane tables use
// them): the desktop theme's icon where a standard one exists, otherwise the product's own SVG,
// which stays sharp at any scale.
#pragma once

#include <QIcon>

enum EIcon : int {
    kIconProgram = 128,
    kIconAddUser = 136,
    kIconEditUser = 150,
    kIconStatistics = 153,
    kIconConfiguration = 156,
    kIconUserAccounts = 161,
    kIconSaveLog = 165,
    kIconIpFilter = 168,
    kIconPublicIp = 169,
    kIconDeleteUser = 170,
    kIconAddAddress = 173,
    kIconEditAddress = 174,
    kIconDeleteAddress = 175,
    kIconStart = 176,
    kIconStop = 177,
    kIconAbout = 178,
    kIconHome = 179,
    kIconClearLog = 180,
    kIconServerLog = 201,
    kIconCopyLog = 204,
    kIconOnlineSupport = 230,
    kIconIntroduction = 231,
    kIconSetupWizard = 250,
};

// An empty icon for a number that has none.
QIcon ConsoleIcon(int id);
// The product's own image, never the theme's (the window, the tray, the About box).
QIcon ProgramIcon();
