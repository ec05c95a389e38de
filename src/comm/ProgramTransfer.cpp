// The job's program files on the machine's program directory. The machine names that
// directory "File Path" (its own path, used in SELECT); this computer reaches it through the
// network by that name (Windows, where it is connected to the unit's drive letter) or as a
// mounted share, "Local Program Path" (POSIX), and copies and deletes the files there.
#include "comm/VelquantisComm.h"

#include "db/CommonServices.h"
#include "jobs/JobInfo.h"
#include "platform/ProgramShare.h"
#include "platform/Text.h"
#include "unit/Inst.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace zv {

namespace {

constexpr int16_t kJobStatusError = 8;

// The machine's own name of its program directory, ending with its separator.
std::string MachineFolder(const std::string& filePath) {
  if (!filePath.empty() && filePath.back() == '\\') return filePath;
  return filePath + '\\';
}

}  // namespace

std::string TVelquantisComm::LocalShare() const {
  return ProgramFolderOf(unit_.Props().FilePath, unit_.Props().LocalProgramPath);
}

bool TVelquantisComm::MapProgramDrive() {
  // The account is a secret like the machine's password: never logged.
  return ProgramShareResult(ConnectProgramShare(
      Unit().Props().DriveLetter, LocalShare(),
      GetSecret(kProgramShareUserKey, kProgramShareUserEnv, kDefaultProgramShareAccount),
      GetSecret(kProgramSharePasswordKey, kProgramSharePasswordEnv, kDefaultProgramShareAccount)));
}

bool TVelquantisComm::ProgramShareResult(int code) {
  TInst& unit = Unit();
  const std::string& letter = unit.Props().DriveLetter;
  if (code == 0) {
    unit.LogMessage("Program directory mapped to drive " + letter);
    return true;
  }
  if (code == kDriveAlreadyAssigned) {
    unit.LogMessage("WARNING: Drive " + letter + " already assigned");
    return true;
  }
  const std::string text = "Unable to connect to program directory (" + std::to_string(code) + ")";
  unit.LogMessage(text);
  unit.HandleAlarm(code, text);
  return false;
}

bool TVelquantisComm::TransferFile(const std::string& file, bool upload) {
  TInst& unit = Unit();
  const TPathParts parts = SplitProgramPath(file);
  const std::string share = LocalShare();
  std::string error;
  if (!upload) {
    const bool iso = UpperCase(parts.Name).find(".ISO") != std::string::npos;
    error = CopyProgramFile(JoinLocalPath(parts.Folder, parts.Name),
                            JoinLocalPath(share, parts.Name), iso);
    unit.LogMessage("Download " + parts.Name + " to " + MachineFolder(unit.Props().FilePath));
  } else {
    // A program comes back into a folder named like the job's folder, inside it.
    const std::string jobFolder = LastFolderName(parts.Folder);
    const std::string target = JoinLocalPath(parts.Folder, jobFolder);
    std::error_code ec;
    std::filesystem::create_directory(target, ec);
    error =
        CopyProgramFile(JoinLocalPath(share, parts.Name), JoinLocalPath(target, parts.Name), false);
    unit.LogMessage("Upload " + parts.Name + " to ...\\" + jobFolder + "\\");
  }
  if (error.empty()) return true;
  unit.LogMessage(error);
  return false;
}

bool TVelquantisComm::DeleteProgramFile(const std::string& name) {
  TInst& unit = Unit();
  const bool gone = RemoveProgramFile(JoinLocalPath(LocalShare(), name));
  unit.LogMessage((gone ? "Deleted " : "Unable to delete ") + name);
  return gone;
}

bool TVelquantisComm::SendFiles() {
  TInst& unit = Unit();
  if (!unit.Job) return false;
  TJobInfo& job = *unit.Job;
  // Without the share nothing can reach the machine: the transfer has failed.
  if (LocalShare().empty()) {
    unit.LogMessage("No program directory is set: the program files cannot be sent");
    return false;
  }
  bool sent = TransferFile(job.Command_File, false);
  if (job.Job_Status == kJobStatusError) {
    unit.MStatus().StoreAlarmText("Job error");
    return false;
  }
  job.FileNames.clear();
  const std::string& list = job.File_List;
  for (std::size_t begin = 0; begin <= list.size();) {
    const std::size_t bar = std::min(list.find('|', begin), list.size());
    std::string name = list.substr(begin, bar - begin);
    if (name.empty()) break;
    job.FileNames.push_back(std::move(name));
    begin = bar + 1;
  }
  const std::string folder = SplitProgramPath(job.Command_File).Folder;
  for (const std::string& name : job.FileNames) {
    // A name from the job may not reach outside the job's folder.
    if (!IsContainedName(name)) {
      unit.LogMessage("Program file refused (outside the job's folder): " + name);
      sent = false;
      continue;
    }
    if (!TransferFile(folder + name, false)) sent = false;
  }
  return sent;
}

bool TVelquantisComm::CleanUp() {
  TInst& unit = Unit();
  if (unit.Vals().ConnectionFlags[kExecutionRunning]) return false;
  if (!unit.Job) return true;
  TJobInfo& job = *unit.Job;
  if (unit.Props().UploadPrograms) TransferFile(job.Command_File, true);
  // Without the share there is nothing of ours to delete.
  if (LocalShare().empty()) return true;
  bool failed = false;
  auto remove = [&](const std::string& name) {
    // The file went to the share under its own name (see TransferFile).
    if (!DeleteProgramFile(SplitProgramPath(name).Name)) failed = true;
  };
  remove(job.Command_File);
  while (!job.FileNames.empty()) {
    if (IsContainedName(job.FileNames.front())) remove(job.FileNames.front());
    job.FileNames.erase(job.FileNames.begin());
  }
  if (failed) unit.LogMessage("Unable to delete 1 or more files");
  return true;
}

}  // namespace zv
