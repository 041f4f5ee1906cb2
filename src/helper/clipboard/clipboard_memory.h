// A clipboard kept in the helper's memory, with its own sequence number: the Linux build's clipboard, so that
// every clipboard decision runs end to end without Windows. One thread holds it open at a time.
#pragma once

#include <map>
#include <mutex>
#include <thread>

#include "helper/clipboard/clipboard_system.h"

namespace ombrix::helper {

class memoryClipboard final : public clipboardSystem {
 public:
  // The id a registered format gets on Windows lies at 0xC000 and above.
  static constexpr uint32_t kPngFormatId = 0xC0DE;

  uint32_t sequenceNumber() override;
  uint32_t pngFormat() override { return kPngFormatId; }
  bool open() override;
  void close() override;
  bool available(uint32_t format) override;
  std::unique_ptr<clipboardBlock> data(uint32_t format) override;
  void empty() override;
  placeResult place(uint32_t format, std::string_view bytes) override;
  placeResult placeBuffer(uint32_t format, std::unique_ptr<clipboardBuffer> buffer) override;

 private:
  bool heldByMe() const { return open_ && owner_ == std::this_thread::get_id(); }

  std::mutex mu_;
  bool open_ = false;
  std::thread::id owner_;
  uint32_t seq_ = 1;
  std::map<uint32_t, std::string> items_;
};

}  // namespace ombrix::helper
