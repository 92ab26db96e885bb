#pragma once
// A file view control on the real services, its requests written down by a
// recording channel and its answers posted to a recording owner window: what
// the control's own tests and the paste tests share.
#include <memory>

#include "FileViewControl.h"
#include "FileViewWorld.h"

namespace fileviewtest {

class FileViewControlWorld : public FileViewWorld {
 protected:
  void SetUp() override {
    FileViewWorld::SetUp();
    if (HasFatalFailure()) return;
    control = std::make_unique<CFileViewControl>(channel);
    control->Init(nullptr, nullptr, owner.hwnd(), nullptr);
  }
  void TearDown() override {
    control.reset();
    FileViewWorld::TearDown();
  }

  RecordingChannel channel;
  OwnerWindow owner;
  std::unique_ptr<CFileViewControl> control;
};

}  // namespace fileviewtest
