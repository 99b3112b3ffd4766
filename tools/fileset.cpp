// The all-or-nothing replacement of a directory's data files. Where the filesystem can, each
// new file is exchanged with the old one in one step (renameat2), so that a program started
// meanwhile finds a whole file under every name; elsewhere the old file moves aside first.
#include "fileset.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fileset {

namespace fs = std::filesystem;

std::string CheckTargets(const fs::path& dir, const std::vector<std::string>& names) {
  struct stat d{};
  if (stat(dir.c_str(), &d) != 0) return "cannot use " + dir.string() + ": " + std::strerror(errno);
  if (!S_ISDIR(d.st_mode)) return dir.string() + " exists and is not a directory";
  if (faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return "cannot write into " + dir.string() + ": " + std::strerror(errno);
  // In a sticky directory (/tmp, a shared folder) only a file's owner, the directory's owner
  // or root may rename over it; a rename would fail there only after others had succeeded.
  bool sticky = (d.st_mode & S_ISVTX) != 0;
  uid_t me = geteuid();
  for (const std::string& name : names) {
    fs::path target = dir / name;
    struct stat t{};
    if (lstat(target.c_str(), &t) != 0) {
      if (errno == ENOENT) continue;
      return "cannot use " + target.string() + ": " + std::strerror(errno);
    }
    if (S_ISDIR(t.st_mode)) return target.string() + " is a directory";
    if (sticky && me != 0 && t.st_uid != me && d.st_uid != me)
      return target.string() + " belongs to another user, and in " + dir.string() +
             " (a sticky directory) only its owner may replace it";
  }
  return "";
}

namespace {

// One name put in place: where the file it replaced now lies (empty when there was none).
struct Placed {
  std::string target, old;
};

// Puts `temp` at `target`; false with errno set when it cannot.
bool PutOne(const std::string& temp, const std::string& target, std::vector<Placed>& placed) {
  struct stat t{};
  if (lstat(target.c_str(), &t) != 0) {
    if (rename(temp.c_str(), target.c_str()) != 0) return false;
    placed.push_back({target, ""});
    return true;
  }
  // An exchange would as happily swap the file with a directory.
  if (S_ISDIR(t.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    placed.push_back({target, temp});
    return true;
  }
  if (errno != EINVAL && errno != EOPNOTSUPP && errno != ENOSYS) return false;
  std::string aside = temp + ".old";
  if (rename(target.c_str(), aside.c_str()) != 0) return false;
  if (rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    rename(aside.c_str(), target.c_str());
    errno = err;
    return false;
  }
  placed.push_back({target, aside});
  return true;
}

}  // namespace

std::string PutInPlace(const fs::path& dir, const std::vector<std::string>& temps, const std::vector<std::string>& names) {
  std::vector<Placed> placed;
  for (size_t k = 0; k < names.size(); ++k) {
    std::string target = (dir / names[k]).string();
    if (PutOne(temps[k], target, placed)) continue;
    std::string message = "cannot put " + target + " in place: " + std::strerror(errno);
    bool whole = true;
    for (auto p = placed.rbegin(); p != placed.rend(); ++p) {
      bool back = p->old.empty() ? unlink(p->target.c_str()) == 0 : rename(p->old.c_str(), p->target.c_str()) == 0;
      if (!back) {
        whole = false;
        message += "; the earlier " + p->target + " could not be put back" +
                   (p->old.empty() ? std::string() : " (it is " + p->old + ")");
      }
    }
    for (size_t j = k; j < temps.size(); ++j) unlink(temps[j].c_str());
    if (whole) message += "; " + dir.string() + " is as it was";
    return message;
  }
  for (const Placed& p : placed)
    if (!p.old.empty()) unlink(p.old.c_str());
  return "";
}

namespace {

// Writes `bytes` to a new temporary file beside its target; the path, or empty with errno set.
std::string WriteTemp(const fs::path& dir, const File& file) {
  std::string temp = (dir / ("." + file.name + ".XXXXXX")).string();
  int fd = mkstemp(temp.data());
  if (fd < 0) return "";
  size_t done = 0;
  errno = 0;
  while (done < file.bytes.size()) {
    ssize_t n = write(fd, file.bytes.data() + done, file.bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  if (done != file.bytes.size() && errno == 0) errno = ENOSPC;
  // mkstemp makes the file readable by its owner alone; data files are for everyone.
  bool ok = done == file.bytes.size() && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
  int err = errno;
  ok = close(fd) == 0 && ok;
  if (ok) return temp;
  unlink(temp.c_str());
  errno = err;
  return "";
}

}  // namespace

std::string Replace(const fs::path& dir, const std::vector<File>& files, const std::function<void()>& onWait) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return "cannot make the output directory " + dir.string() + ": " + ec.message();
  int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return "cannot use " + dir.string() + ": " + std::strerror(errno);
  // The lock ends with the process, however it ends. A filesystem without locks (some network
  // ones) leaves imports into one directory unordered, as they were before.
  if (flock(dirFd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    onWait();
    while (flock(dirFd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  std::vector<std::string> names, temps;
  for (const File& f : files) names.push_back(f.name);
  std::string why = CheckTargets(dir, names);
  for (size_t k = 0; why.empty() && k < files.size(); ++k) {
    std::string temp = WriteTemp(dir, files[k]);
    if (temp.empty()) why = "cannot write " + (dir / files[k].name).string() + ": " + std::strerror(errno);
    else temps.push_back(temp);
  }
  if (why.empty()) {
    why = PutInPlace(dir, temps, names);
    if (why.empty()) fsync(dirFd);
  } else {
    for (const std::string& t : temps) unlink(t.c_str());
  }
  close(dirFd);
  return why;
}

}  // namespace fileset
