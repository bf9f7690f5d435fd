#include "launcher/player.h"

namespace orvane {

namespace {

// Catalogue values, in the order of the catalogue; 0 is never used.
enum catalogueValue : int {
  kOffline = 1,
  kLaunch,
  kSetupOpen,
  kWine,
  kRosetta,
  kPortBusy,
  kFilesChanged,
  kVerify,
  kNewVersion,
  kNoSpace,
  kFolder,
  kSlotsFull,
  kGameRunning,
  kUpdating,
};

std::string_view catalogueText(int value) {
  switch (value) {
    case kOffline: return "ยังเชื่อมต่อเซิร์ฟเวอร์ไม่ได้ กรุณาลองอีกครั้ง";
    case kLaunch: return "เปิดโปรแกรมไม่ได้ กรุณาปิด Orvane แล้วลองอีกครั้ง";
    case kSetupOpen: return "กรุณาปิดเกมและหน้าต่าง Setup ก่อนตั้งค่า";
    case kWine: return "เตรียม Wine ไม่สำเร็จ กรุณาตรวจสอบพื้นที่ว่างและการเชื่อมต่อ";
    case kRosetta: return "กรุณาติดตั้ง Rosetta เพื่อเปิดเกมบน Mac เครื่องนี้";
    case kPortBusy: return "กรุณาปิดโปรแกรมที่ใช้ช่องเชื่อมต่อของเกมอยู่ แล้วลองอีกครั้ง";
    case kFilesChanged: return "ไฟล์เกมเปลี่ยนไป กรุณาปิด Orvane แล้วเปิดใหม่เพื่อตรวจสอบไฟล์";
    case kVerify: return "ตรวจสอบไฟล์อัปเดตไม่ได้ กรุณาลองอีกครั้ง";
    case kNewVersion: return "มีเวอร์ชันใหม่ กรุณาปิดเกมทุกหน้าต่างแล้วเปิด Orvane อีกครั้ง";
    case kNoSpace: return "พื้นที่ไม่พอสำหรับอัปเดตเกม";
    case kFolder: return "ตรวจสอบโฟลเดอร์เกมไม่ได้";
    case kSlotsFull: return "เปิดเกมได้สูงสุด 2 หน้าต่างต่อเครื่อง";
    case kGameRunning: return "กรุณาปิดเกมทุกหน้าต่างก่อนอัปเดต";
    case kUpdating: return "กำลังอัปเดตเกม กรุณาลองอีกครั้ง";
    default: return {};
  }
}

class catalogue final : public std::error_category {
 public:
  const char* name() const noexcept override { return "orvane.catalogue"; }
  std::string message(int value) const override { return std::string(catalogueText(value)); }
};

Error value(int v) { return std::error_code(v, catalogueCategory()); }

}  // namespace

const std::error_category& catalogueCategory() {
  static const catalogue c;
  return c;
}

const Error errOffline = value(kOffline);
const Error errLaunch = value(kLaunch);
const Error errSetupOpen = value(kSetupOpen);
const Error errWine = value(kWine);
const Error errRosetta = value(kRosetta);
const Error errPortBusy = value(kPortBusy);
const Error errFilesChanged = value(kFilesChanged);
const Error errVerify = value(kVerify);
const Error errNewVersion = value(kNewVersion);
const Error errNoSpace = value(kNoSpace);
const Error errFolder = value(kFolder);
const Error errSlotsFull = value(kSlotsFull);
const Error errGameRunning = value(kGameRunning);
const Error errUpdating = value(kUpdating);

const std::array<Error, 6> starterErrors = {errLaunch,  errSetupOpen, errWine,
                                            errRosetta, errPortBusy,  errFilesChanged};

const std::string_view kDownloadText =
    "ดาวน์โหลดไฟล์ไม่ได้ กรุณาตรวจสอบการเชื่อมต่อแล้วเปิด Orvane อีกครั้ง";
const std::string_view kFallbackText = "อัปเดตไฟล์เกมไม่สำเร็จ กรุณาเปิด Orvane อีกครั้ง";

std::string playerError(const Error& err) {
  for (const Error& e : starterErrors) {
    if (matches(err, e)) return e.message();
  }
  if (matches(err, errOffline)) return std::string(kDownloadText);
  for (const Error* e : {&errSlotsFull, &errGameRunning, &errUpdating, &errVerify, &errNewVersion,
                         &errNoSpace, &errFolder}) {
    if (matches(err, *e)) return e->message();
  }
  return std::string(kFallbackText);
}

}  // namespace orvane
