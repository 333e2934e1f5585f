#pragma once

namespace tolva {

inline constexpr const char* kProductName = "Zenlark";
inline constexpr const char* kAppVersion = "0.1.0";
inline constexpr const char* kAppIdentifier = "com.tolva.app";
inline constexpr const char* kAssetScheme = "tolva";
// The application's icon among the embedded files: every window's icon.
inline constexpr const char* kAppIconAsset = "/icons/logo.svg";
inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kOverlayWindow = "overlay";
// Tells the pages which desktop's words to use where a text names the system.
#ifdef _WIN32
inline constexpr const char* kHostPlatform = "windows";
#else
inline constexpr const char* kHostPlatform = "linux";
#endif

}  // namespace tolva
