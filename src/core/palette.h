#pragma once

#include <cstdint>

namespace blorp {

// The board's palette as 0xAARRGGBB (Qt's QRgb). Kept free of Qt Gui so that the phone page,
// served by a layer without it, takes its colours from here too.
namespace Colors {

inline constexpr std::uint32_t screenBackground = 0xFF2C2C2C;
inline constexpr std::uint32_t gold = 0xFFFFD966;
inline constexpr std::uint32_t panelBackground = 0xFF1C1C1C;
inline constexpr std::uint32_t barBackground = 0xFF1E1E1E;
inline constexpr std::uint32_t playheadRed = 0xFFFF3B30;
inline constexpr std::uint32_t errorRed = 0xFFFF5252;

inline constexpr std::uint32_t emptyCell = 0xFF3A3A3A;
inline constexpr std::uint32_t clipTop = 0xFF7A5A42;
inline constexpr std::uint32_t clipBottom = 0xFF5D4230;
// The outline that keeps a white label readable on a face pulsing to white.
inline constexpr std::uint32_t labelHalo = 0xE6281C12;

inline constexpr std::uint32_t pageTop = 0xFF4D6A8A;
inline constexpr std::uint32_t pageBottom = 0xFF3D5A7A;
inline constexpr std::uint32_t pageActiveTop = 0xFF8FB8E8;
inline constexpr std::uint32_t pageActiveBottom = 0xFF6A9DD6;
inline constexpr std::uint32_t pageMissingTop = 0xFF3A4F66;
inline constexpr std::uint32_t pageMissingBottom = 0xFF2A3F56;
inline constexpr std::uint32_t activeGlow = 0xFF6AB4FF;

inline constexpr std::uint32_t replayTop = 0xFF7FC5FF;
inline constexpr std::uint32_t replayBottom = 0xFF5AAFED;
inline constexpr std::uint32_t randomTop = 0xFFFF7BAB;
inline constexpr std::uint32_t randomBottom = 0xFFFF5592;

inline constexpr std::uint32_t serverOn = 0xFF4CAF50;
inline constexpr std::uint32_t serverOff = 0xFF424242;

} // namespace Colors

} // namespace blorp
