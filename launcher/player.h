// The error catalogue and the user messages (the message box that shows them: alert.h;
// the data folder: player_folder.h).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace orvane {

// The category of the catalogue ("orvane.catalogue"); each value's message is its Thai text.
const std::error_category& catalogueCategory();

// The values, in the order of their numbers, and when each is raised. A platform error
// behind one is wrapped as its cause, which never changes the message: playerError goes
// by catalogue values alone. Each value's number, text and rank are its row of
// kCatalogue below.
//
// errOffline: the feed cannot be reached: the HTTP client's failure (connection, TLS,
// time-out) wrapped, or a redirect; also a play slot that cannot be let go before the
// hand-off. The player sees kDownloadText for it.
extern const Error errOffline;
// errLaunch: the core launcher cannot be started or waited for; the process error wrapped.
extern const Error errLaunch;
// errSetupOpen, errWine, errRosetta, errPortBusy, errFilesChanged: raised by the core
// launcher, never by this program; kept here so that the mapping checks them first.
extern const Error errSetupOpen;
extern const Error errWine;
extern const Error errRosetta;
extern const Error errPortBusy;
extern const Error errFilesChanged;
// errVerify: something from the feed does not verify: a signature, a manifest rule, a
// response's status, length or encoding, a file's size or digest; or a feed origin or
// key outside the rules.
extern const Error errVerify;
// errNewVersion: the feed's release is older than the one installed, changed during the
// run, or is not the release the core launcher was bound to.
extern const Error errNewVersion;
// errNoSpace: the disk has less free space than the patch needs.
extern const Error errNoSpace;
// errFolder: the data folder or something in the managed folder cannot be made, opened,
// read or trusted (a link or an odd entry in the place of a folder or file, an
// unreadable selection record); the platform's cause wrapped where there is one.
extern const Error errFolder;
// errSlotsFull: both play slots are held.
extern const Error errSlotsFull;
// errGameRunning: an update is needed while a game holds a play slot.
extern const Error errGameRunning;
// errUpdating: another copy holds the update gate: at once for a player's feed, after
// waiting for anything else.
extern const Error errUpdating;

// Shown for errOffline in place of that value's own text.
inline constexpr std::string_view kDownloadText =
    "ดาวน์โหลดไฟล์ไม่ได้ กรุณาตรวจสอบการเชื่อมต่อแล้วเปิด Orvane อีกครั้ง";
// Shown for every error that matches no catalogue value.
inline constexpr std::string_view kFallbackText = "อัปเดตไฟล์เกมไม่สำเร็จ กรุณาเปิด Orvane อีกครั้ง";

// One value of the catalogue.
//
// `number` is append only. It is the value's identity wherever an error is spelt out
// (toString reports errFolder as "orvane.catalogue:11": logs, the publisher's tool, the
// reports of the test helpers), so each number must mean the same value in every build:
// a new value takes the next number at the end of the table, and no number is ever
// changed, reused or removed. 0 is no value (an empty error).
//
// `rank` is the mapping's order: an error that wraps several values shows the text of
// the one of lowest rank. The errors of starting the game come first (starterErrors),
// then errOffline, then the rest. A rank is no identity: changing one changes which
// message a player sees, never a reported number.
//
// `shown`, when set, is what playerError shows in place of `text` (errOffline only).
//
// A new value is its declaration above with its paragraph, its row at the end of the
// table, its definition in player.cpp and its bytes in the catalogue's test.
struct catalogueEntry {
  const Error* value;
  int number;
  int rank;
  std::string_view text;   // UTF-8, as the player reads it
  std::string_view shown;
};

inline constexpr catalogueEntry kCatalogue[] = {
    // clang-format off
    {&errOffline,      1,  7, "ยังเชื่อมต่อเซิร์ฟเวอร์ไม่ได้ กรุณาลองอีกครั้ง", kDownloadText},
    {&errLaunch,       2,  1, "เปิดโปรแกรมไม่ได้ กรุณาปิด Orvane แล้วลองอีกครั้ง", {}},
    {&errSetupOpen,    3,  2, "กรุณาปิดเกมและหน้าต่าง Setup ก่อนตั้งค่า", {}},
    {&errWine,         4,  3, "เตรียม Wine ไม่สำเร็จ กรุณาตรวจสอบพื้นที่ว่างและการเชื่อมต่อ", {}},
    {&errRosetta,      5,  4, "กรุณาติดตั้ง Rosetta เพื่อเปิดเกมบน Mac เครื่องนี้", {}},
    {&errPortBusy,     6,  5, "กรุณาปิดโปรแกรมที่ใช้ช่องเชื่อมต่อของเกมอยู่ แล้วลองอีกครั้ง", {}},
    {&errFilesChanged, 7,  6, "ไฟล์เกมเปลี่ยนไป กรุณาปิด Orvane แล้วเปิดใหม่เพื่อตรวจสอบไฟล์", {}},
    {&errVerify,       8, 11, "ตรวจสอบไฟล์อัปเดตไม่ได้ กรุณาลองอีกครั้ง", {}},
    {&errNewVersion,   9, 12, "มีเวอร์ชันใหม่ กรุณาปิดเกมทุกหน้าต่างแล้วเปิด Orvane อีกครั้ง", {}},
    {&errNoSpace,     10, 13, "พื้นที่ไม่พอสำหรับอัปเดตเกม", {}},
    {&errFolder,      11, 14, "ตรวจสอบโฟลเดอร์เกมไม่ได้", {}},
    {&errSlotsFull,   12,  8, "เปิดเกมได้สูงสุด 2 หน้าต่างต่อเครื่อง", {}},
    {&errGameRunning, 13,  9, "กรุณาปิดเกมทุกหน้าต่างก่อนอัปเดต", {}},
    {&errUpdating,    14, 10, "กำลังอัปเดตเกม กรุณาลองอีกครั้ง", {}},
    // clang-format on
};
inline constexpr std::size_t kCatalogueSize = std::size(kCatalogue);

// The rows in the mapping's order: position r holds the row of rank r + 1.
inline constexpr std::array<const catalogueEntry*, kCatalogueSize> kCatalogueByRank = [] {
  std::array<const catalogueEntry*, kCatalogueSize> out{};
  for (const catalogueEntry& e : kCatalogue) {
    if (e.rank >= 1 && e.rank <= static_cast<int>(kCatalogueSize)) out[static_cast<std::size_t>(e.rank) - 1] = &e;
  }
  return out;
}();

// A row added out of turn fails the build: numbers 1, 2, ... in table order (append
// only), and every rank from 1 to the size once.
static_assert([] {
  for (std::size_t i = 0; i < kCatalogueSize; ++i) {
    const int want = static_cast<int>(i) + 1;
    if (kCatalogue[i].number != want || !kCatalogueByRank[i] || kCatalogueByRank[i]->rank != want) return false;
  }
  return true;
}(), "catalogue numbers in table order from 1, each rank once");

// The errors of starting the game, the six values ranked first, in rank order.
extern const std::array<Error, 6> starterErrors;

// The user message for a non-empty error (UTF-8). Never fails.
std::string playerError(const Error& err);

}  // namespace orvane
