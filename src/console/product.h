// The console's name for itself.
#pragma once

inline constexpr char kProductName[] = "Larkspan Mail Server";
inline constexpr char kProductVersion[] = "3.3";
inline constexpr char kWindowTitle[] = "Larkspan Mail Server 3.3";
inline constexpr char kVersionLine[] = "Version 3.3";
