// serve's state folder (the token, the queue): one serve at a time in it,
// and only a folder that no one else can write to.
#ifndef PLGHOST_STATE_FOLDER_H
#define PLGHOST_STATE_FOLDER_H

#include <filesystem>
#include <string>

class StateFolder {
public:
  enum class Refusal { kNone, kInUse, kUnsafe };

  // Makes dir when it is missing (each folder made 0700; an existing one
  // keeps its mode), checks who owns it and who can write to it, and locks
  // it with this process's id in dir/serve.pid until the object goes.
  explicit StateFolder(const std::filesystem::path &dir);
  ~StateFolder();
  StateFolder(const StateFolder &) = delete;
  StateFolder &operator=(const StateFolder &) = delete;

  Refusal refusal() const { return refusal_; }
  // Why, in one line without the program's name.
  const std::string &error() const { return error_; }

private:
  bool Make(const std::filesystem::path &dir);
  bool Check(const std::filesystem::path &dir);
  void Lock(const std::filesystem::path &dir);

  Refusal refusal_ = Refusal::kNone;
  std::string error_;
  int lock_ = -1;
};

#endif
