// A clipboard kept in the helper's memory, with its own sequence number: the Linux build's clipboard, so that
// every clipboard decision runs end to end without Windows. One thread holds it open at a time.
#pragma once

#include <map>
#include <mutex>
#include <thread>

#include "helper/clipboard/clipboard_system.h"

namespace ombrix::helper {

class memoryClipboard {
 public:
  // The id a registered format gets on Windows lies at 0xC000 and above.
  static constexpr uint32_t kPngFormatId = 0xC0DE;

  uint32_t sequenceNumber();
  uint32_t pngFormat() { return kPngFormatId; }
  bool open();
  void close();
  bool available(uint32_t format);
  std::unique_ptr<clipboardBlock> data(uint32_t format);
  void empty();
  placeResult place(uint32_t format, std::string_view bytes);
  placeResult placeBuffer(uint32_t format, std::unique_ptr<clipboardBuffer> buffer);

  // This clipboard as the helper reaches it; it must outlive them.
  clipboardOps ops();
  // A clipboard of its own that lives as long as any copy of its operations.
  static clipboardOps shared();

 private:
  bool heldByMe() const { return open_ && owner_ == std::this_thread::get_id(); }

  std::mutex mu_;
  bool open_ = false;
  std::thread::id owner_;
  uint32_t seq_ = 1;
  std::map<uint32_t, std::string> items_;
};

}  // namespace ombrix::helper
