// Every command of the console, by the number it has always had. Menus, the toolbar, the task
// pane, the Home view's buttons, the header bar's view menu and the tray menu all send these
// numbers to one routing function, CServerDlg::OnCommand.
#pragma once

enum ECommand : int {
    // Task links of the User Accounts view, passed on to it unchanged.
    kCmdAddUserAccount = 109,
    kCmdEditUserAccount = 110,
    kCmdDeleteUserAccount = 111,
    kCmdIntroduction = 115,          // task link "Mail Server Introduction": the help document

    kCmdToolbarStart = 1010,
    kCmdToolbarStop = 1012,
    kCmdAbout = 1014,
    kCmdViewLogFile = 1029,          // General page: open the log file
    kCmdClearLogFile = 1030,         // General page: empty the log file

    // Task links of the IP Filter view, passed on to it unchanged.
    kCmdAddIpAddress = 2000,
    kCmdEditIpAddress = 2001,
    kCmdDeleteIpAddress = 2002,

    kCmdStartServer = 32771,
    kCmdStopServer = 32772,
    kCmdExit = 32773,
    kCmdShowWindow = 32779,          // tray menu
    kCmdClearLog = 32780,
    kCmdCopyLog = 32781,
    kCmdShowServerLog = 32784,
    kCmdShowConfiguration = 32785,
    kCmdShowHome = 32788,
    kCmdShowUserAccounts = 32789,
    kCmdShowStatistics = 32793,
    kCmdShowIpFilter = 32794,
    kCmdWhatIsMyIp = 32809,
    kCmdSetupWizard = 32824,
    kCmdOnlineSupport = 32827,
    kCmdStartWithDesktop = 32840,    // Server menu check item: the autostart entry

    kCmdSaveLog = 57604,
    kCmdTrayAbout = 57664,
    kCmdTrayExit = 57665,
    kCmdHelpTopics = 57666,
};
