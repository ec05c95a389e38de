// The job's program files on the machine's program directory. The machine names that
// directory "File Path" (its own path, used in SELECT); this computer reaches it through the
// network by that name (Windows, where it is connected to the unit's drive letter) or as a
// mounted share, "Local Program Path" (POSIX), and copies and deletes the files there.
#include "comm/VelquantisComm.h"

#include "db/CommonServices.h"
#include "jobs/JobInfo.h"
#include "platform/ProgramShare.h"
#include "platform/Text.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace zv {

namespace {

constexpr int16_t kJobStatusError = 8;
constexpr const char* kJobErrorText = "Job error";

// The machine's own name of its program directory, ending with its separator.
std::string MachineFolder(const std::string& filePath) {
  if (!filePath.empty() && filePath.back() == '\\') return filePath;
  return filePath + '\\';
}

}  // namespace

std::string TVelquantisComm::LocalShare() const {
  return ProgramFolderOf(Owner().Settings().FilePath, Owner().Settings().LocalProgramPath);
}

bool TVelquantisComm::MapProgramDrive() {
  // The account is a secret like the machine's password: never logged.
  return ProgramShareResult(ConnectProgramShare(
      Owner().Settings().DriveLetter, LocalShare(),
      GetSecret(kProgramShareUserKey, kProgramShareUserEnv, kDefaultProgramShareAccount),
      GetSecret(kProgramSharePasswordKey, kProgramSharePasswordEnv, kDefaultProgramShareAccount)));
}

bool TVelquantisComm::ProgramShareResult(int code) {
  TMachineLinkOwner& owner = Owner();
  const std::string& letter = owner.Settings().DriveLetter;
  if (code == 0) {
    owner.Post("Program directory mapped to drive " + letter);
    return true;
  }
  if (code == kDriveAlreadyAssigned) {
    owner.Post("WARNING: Drive " + letter + " already assigned");
    return true;
  }
  const std::string text = "Unable to connect to program directory (" + std::to_string(code) + ")";
  owner.Post(text);
  Emit(TMachineEvent(TMachineEvent::TKind::Alarm, text, code));
  return false;
}

bool TVelquantisComm::TransferFile(const std::string& file, bool upload) {
  TMachineLinkOwner& owner = Owner();
  const TPathParts parts = SplitProgramPath(file);
  const std::string share = LocalShare();
  std::string error;
  if (!upload) {
    const bool iso = UpperCase(parts.Name).find(".ISO") != std::string::npos;
    error = CopyProgramFile(JoinLocalPath(parts.Folder, parts.Name),
                            JoinLocalPath(share, parts.Name), iso);
    owner.Post("Download " + parts.Name + " to " + MachineFolder(owner.Settings().FilePath));
  } else {
    // A program comes back into a folder named like the job's folder, inside it.
    const std::string jobFolder = LastFolderName(parts.Folder);
    const std::string target = JoinLocalPath(parts.Folder, jobFolder);
    std::error_code ec;
    std::filesystem::create_directory(target, ec);
    error =
        CopyProgramFile(JoinLocalPath(share, parts.Name), JoinLocalPath(target, parts.Name), false);
    owner.Post("Upload " + parts.Name + " to ...\\" + jobFolder + "\\");
  }
  if (error.empty()) return true;
  owner.Post(error);
  return false;
}

bool TVelquantisComm::DeleteProgramFile(const std::string& name) {
  const bool gone = RemoveProgramFile(JoinLocalPath(LocalShare(), name));
  Owner().Post((gone ? "Deleted " : "Unable to delete ") + name);
  return gone;
}

TLinkResult TVelquantisComm::SendFiles() {
  TMachineLinkOwner& owner = Owner();
  if (!owner.HasJob()) return TLinkResult::Refused();
  // Without the share nothing can reach the machine: the transfer has failed.
  if (LocalShare().empty()) {
    owner.Post("No program directory is set: the program files cannot be sent");
    return TLinkResult::Refused();
  }
  const std::string commandFile = owner.JobCommandFile();
  bool sent = TransferFile(commandFile, false);
  if (owner.JobStatus() == kJobStatusError) return TLinkResult::Refused(kJobErrorText);
  jobFiles_.clear();
  jobFilesOf_ = {owner.JobPallet(), owner.JobNumber()};
  const std::string list = owner.JobFileList();
  for (std::size_t begin = 0; begin <= list.size();) {
    const std::size_t bar = std::min(list.find('|', begin), list.size());
    std::string name = list.substr(begin, bar - begin);
    if (name.empty()) break;
    jobFiles_.push_back(std::move(name));
    begin = bar + 1;
  }
  const std::string folder = SplitProgramPath(commandFile).Folder;
  for (const std::string& name : jobFiles_) {
    // A name from the job may not reach outside the job's folder.
    if (!IsContainedName(name)) {
      owner.Post("Program file refused (outside the job's folder): " + name);
      sent = false;
      continue;
    }
    if (!TransferFile(folder + name, false)) sent = false;
  }
  return sent ? TLinkResult::Done() : TLinkResult::Refused();
}

bool TVelquantisComm::CleanUp() {
  TMachineLinkOwner& owner = Owner();
  if (owner.ExecutionRunning()) return false;
  if (!owner.HasJob()) return true;
  const std::string commandFile = owner.JobCommandFile();
  if (owner.Settings().UploadPrograms) TransferFile(commandFile, true);
  // Without the share there is nothing of ours to delete.
  if (LocalShare().empty()) return true;
  // Files sent for another job stay: they went with that job.
  if (jobFilesOf_ != std::pair{owner.JobPallet(), owner.JobNumber()}) jobFiles_.clear();
  bool failed = false;
  auto remove = [&](const std::string& name) {
    // The file went to the share under its own name (see TransferFile).
    if (!DeleteProgramFile(SplitProgramPath(name).Name)) failed = true;
  };
  remove(commandFile);
  while (!jobFiles_.empty()) {
    if (IsContainedName(jobFiles_.front())) remove(jobFiles_.front());
    jobFiles_.erase(jobFiles_.begin());
  }
  if (failed) owner.Post("Unable to delete 1 or more files");
  return true;
}

}  // namespace zv
