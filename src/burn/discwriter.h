#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QTimer;

namespace tavex::burn {

// Codes of LastError. 0 is success; the texts of LastErrorText are Portuguese, except the one
// text callers compare: kAbortedByUser.
enum class DiscError {
  Ok = 0,
  NotActive = 1,
  AlreadyActive = 2,
  NoDevice = 3,
  DeviceNotReady = 4,
  DeviceBusy = 5,
  NoSpeeds = 6,
  FileMissing = 7,
  NameTaken = 8,
  EmptyProject = 9,
  ImageFailed = 10,
  NoSpace = 11,
  StartFailed = 12,
  WriteFailed = 13,
  TrayFailed = 14,
  VerifyFailed = 15,
};

// What OnBurnDone reports after Abort.
inline const QString kAbortedByUser = QStringLiteral("Operation aborted by user");

// Tests add a libburn "stdio:" pseudo-drive over a file as a writer through this variable (see
// tests/burn/burntesthelpers.h). Unset in production: only real writers are listed.
inline constexpr const char kTestDriveVariable[] = "TAVEX_BURN_TEST_DRIVE";

// The device list may hold at most this many entries, numbered from 1.
inline constexpr int kMaxDevices = 26;

// A file of the project: where it comes from and its name in the disc's root.
struct ProjectFile {
  QString source;
  QString name;
};

// One file the verify pass reads back: its name on the disc, its source, and the digest stored
// for it (empty when none).
struct VerifyItem {
  QString name;
  QString source;
  QString storedMd5;
};

struct VerifyReport {
  int checked = 0;       // files that matched in every respect
  QStringList problems;  // one Portuguese line per file that differs, naming it
  QString error;         // the medium could not be read at all
  bool aborted = false;
  bool ok() const { return problems.isEmpty() && error.isEmpty() && !aborted; }
};

// The burning kit: drives found by libburn (writers only), the ISO 9660 level 1 + Joliet data
// image built by libisofs (volume "tavexSound", every file in the root), written by libburn to a
// disc or, through a "stdio:" pseudo-drive, to an image file. Writing runs on libburn's own
// thread; OnProcess and OnBurnDone are emitted on the thread that owns the object (the main
// thread), in order, from a timer that polls the drive. Every operation sets LastError (0 on
// success) and LastErrorText.
//
// What may keep a drive busy for seconds (the scan for drives, opening a drive, waiting for its
// disc, the tray) runs on a thread of its own: the call returns when it is done, as before, but
// the caller's event loop goes on meanwhile, so the window keeps painting and can show
// OnWaitBegin/OnWaitProcess/OnWaitEnd as progress. While such a wait runs every other call is
// refused (DeviceBusy).
//
// One instance may be active at a time; destroying it deactivates it.
class DiscWriter : public QObject {
  Q_OBJECT

 public:
  explicit DiscWriter(QObject* parent = nullptr);
  ~DiscWriter() override;

  bool Active() const { return active_; }
  void setActive(bool active);

  int LastError() const { return int(lastError_); }
  QString LastErrorText() const { return lastErrorText_; }

  // Reads the devices: the image writer first while it is enabled, then the writers libburn
  // finds, then the test pseudo-drive; at most kMaxDevices.
  bool GetDevices();
  int DeviceCount() const { return int(devices_.size()); }
  // Name of device 1..DeviceCount (at most 50 characters); empty outside.
  QString GetDevicesEntry(int n) const;
  // libburn's address of device n ("/dev/sr0", "stdio:/path").
  QString deviceAddress(int n) const;

  bool GetDeviceReady(int n);
  int BurnDevice() const { return burnDevice_; }
  // Throws std::out_of_range outside 1..kMaxDevices; a number past the list fails later.
  void setBurnDevice(int n);
  bool GetDeviceInfo(int n);
  // Medium and free space read by GetDeviceInfo.
  QString deviceMedium() const { return medium_; }
  qint64 deviceFreeBytes() const { return freeBytes_; }

  // Write speeds of the burn device in kB/s (1000 bytes a second), fastest first. A device that
  // reports none (the pseudo-drives) lists one entry 0: as fast as it goes.
  bool GetSpeeds(int unused = 0);
  int BurnSpeedCount() const { return int(speeds_.size()); }
  int GetBurnSpeedsEntry(int n) const;
  // "NNx" for the medium in the burn device (CD when none); empty for 0 or a negative speed.
  QString SpeedToText(int speed) const;
  // 1-based position in the list last read.
  bool setBurnSpeed(int position);
  int burnSpeed() const { return burnSpeed_; }

  bool EjectDevice(int n);
  bool CloseDevice(int n);

  // Puts `source` in the disc's root as `name` (destination "\" or "/"; nothing else is
  // supported). The same source under the same name again is accepted and kept once.
  bool AddFile(const QString& source, const QString& destination, const QString& name);
  void ClearAll();
  const QList<ProjectFile>& files() const { return files_; }

  void SetImageFilePath(const QString& path) { imagePath_ = path; }
  QString imageFilePath() const { return imagePath_; }
  void EnableImageDevice(bool enable) { imageEnabled_ = enable; }
  bool imageDeviceEnabled() const { return imageEnabled_; }

  // Builds the image of the project; false when it cannot be written as it stands.
  bool Prepare();
  qint64 imageSize() const { return imageSize_; }
  // Starts writing the prepared image to the burn device; true once writing runs.
  bool Burn();
  bool busy() const;
  void Abort();

  // Reads back what the last successful Burn wrote (the image file, or the disc in the burn
  // device) and compares each item with its source and stored digest, in the background.
  bool Verify(const QList<VerifyItem>& items);
  void AbortVerify();

  // Milliseconds between progress reports.
  void setPollInterval(int ms);

  // A drive operation is running on its own thread (see above).
  bool waiting() const { return waiting_; }

  // LastErrorText and OnBurnDone speak Portuguese; the libraries' own English texts behind
  // them (the last twenty) are kept for the burn log. Returns them and empties the list.
  static QStringList textosOriginais();

 signals:
  void OnProcess(float Percent, float DeviceBuffer, float Cache, double BytesWritten,
                 double ImageSize);
  void OnBurnDone(const QString& error);
  void OnVerifyProcess(float percent);
  void OnVerifyDone(const tavex::burn::VerifyReport& report);
  // A wait for the drives begins ("Procurando as unidades de gravação"), goes on (every quarter
  // of a second, with the milliseconds waited) and ends.
  void OnWaitBegin(const QString& what);
  void OnWaitProcess(const QString& what, qint64 elapsedMs);
  void OnWaitEnd();

 private:
  struct Device {
    QString name;
    QString address;
    bool image = false;
  };
  struct Grab;
  struct Job;
  struct Verification;

  bool fail(DiscError code, const QString& text);
  bool succeed();
  bool requireActive();
  bool refuseBusy();
  // Active, idle and with files to write; else fails with the reason.
  bool requireProject();
  bool tray(int n, bool open);
  bool validDevice(int n);
  // Grabs device n (releasing another); nullptr after fail().
  void* acquire(int n, bool load = false);
  void release(bool eject = false);
  // Runs `work` on a thread of its own while this thread's event loop runs, and returns when it
  // has ended. `work` touches libburn and the drive grab only: the caller's thread is held off
  // every other call meanwhile.
  void aguarda(const QString& what, const std::function<void()>& work);
  void poll();
  void finishBurn();
  void pollVerify();

  bool active_ = false;
  bool waiting_ = false;
  DiscError lastError_ = DiscError::Ok;
  QString lastErrorText_;
  QList<Device> devices_;
  int burnDevice_ = 0;
  QString medium_;
  qint64 freeBytes_ = 0;
  int mediumProfile_ = -1;
  QList<int> speeds_;
  int burnSpeed_ = 0;
  QList<ProjectFile> files_;
  QString imagePath_;
  bool imageEnabled_ = false;
  bool abortRequested_ = false;
  qint64 imageSize_ = 0;
  std::unique_ptr<Grab> grab_;
  std::unique_ptr<Job> job_;
  std::unique_ptr<Verification> verification_;
  // Where the last successful burn went: an image file or a device address.
  QString writtenImage_;
  QString writtenAddress_;
  QTimer* timer_ = nullptr;
};

}  // namespace tavex::burn

Q_DECLARE_METATYPE(tavex::burn::VerifyReport)
