// The stand-in of the online services as a child process of a test:
// build/tolva-standin --listen 127.0.0.1:0 --settings FILE --data DIR, stopped
// when the object goes out of scope.
#pragma once

#include <sys/types.h>

#include <string>

namespace tolva::test {

class StandInProcess {
  public:
    StandInProcess(const std::string& settings_file, const std::string& data_dir);
    ~StandInProcess();
    StandInProcess(const StandInProcess&) = delete;
    StandInProcess& operator=(const StandInProcess&) = delete;

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace tolva::test
