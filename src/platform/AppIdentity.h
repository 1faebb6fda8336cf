#pragma once

#include <QLatin1StringView>

namespace varnel {

// The application's identifier: the secret store's service name and the folder of its
// configuration and private data.
inline constexpr QLatin1StringView kBundleIdentifier{"com.quorvex.VarnelCaptions"};

inline constexpr QLatin1StringView kApplicationName{"Varnel Captions"};

// The version of this build (the project's version in CMake).
inline constexpr QLatin1StringView kApplicationVersion{VARNEL_VERSION};

} // namespace varnel
