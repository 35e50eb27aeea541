// The echo service over the ICMP functions of iphlpapi.dll, which need no special rights.

#include "EchoIphlpapi.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "EngineError.h"
#include "EngineTexts.h"
#include "WindowsText.h"

namespace {

template <typename Function>
Function EntryPoint(HMODULE library, const char* name) {
  // Through the generic function type, which the compilers accept between function types.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

WORD RequestSize(std::span<const uint8_t> payload) {
  if (payload.size() > 0xFFFF) throw std::invalid_argument(EngineTexts::EchoPayloadTooLong());
  return static_cast<WORD>(payload.size());
}

// An event that ends the probe's wait when the probe is told to stop.
class TStopEvent final : public TCancelHook {
 public:
  TStopEvent() : FEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~TStopEvent() {
    if (FEvent) CloseHandle(FEvent);
  }
  TStopEvent(const TStopEvent&) = delete;
  TStopEvent& operator=(const TStopEvent&) = delete;
  HANDLE Get() const { return FEvent; }
  void CancelWait() override { SetEvent(FEvent); }

 private:
  const HANDLE FEvent;
};

// One request in flight: the system writes its replies into the buffer and signals the event when
// it is done. A request given up before that must keep both until the system is done with them;
// one the system never finishes keeps them for the rest of the process.
class TPendingRequest {
 public:
  explicit TPendingRequest(DWORD bufferSize)
      : FBuffer(bufferSize, 0), FEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (!FEvent) throw TEngineError("CreateEventW: " + SystemErrorText(GetLastError()));
  }
  ~TPendingRequest() { CloseHandle(FEvent); }
  TPendingRequest(const TPendingRequest&) = delete;
  TPendingRequest& operator=(const TPendingRequest&) = delete;

  unsigned char* Buffer() { return FBuffer.data(); }
  DWORD Size() const { return static_cast<DWORD>(FBuffer.size()); }
  HANDLE Event() const { return FEvent; }

 private:
  std::vector<unsigned char> FBuffer;
  const HANDLE FEvent;
};

class TIphlpapiEchoHandle final : public TEchoHandle {
 public:
  TIphlpapiEchoHandle(const TIcmpEntryPoints& api, bool ipv6) : FApi(api), FIPv6(ipv6) {}
  ~TIphlpapiEchoHandle() override { Close(); }
  TIphlpapiEchoHandle(const TIphlpapiEchoHandle&) = delete;
  TIphlpapiEchoHandle& operator=(const TIphlpapiEchoHandle&) = delete;

  // Returns false, with the reason left in GetLastError, when no handle could be opened.
  bool Open() {
    FHandle = FIPv6 ? FApi.Icmp6CreateFile() : FApi.IcmpCreateFile();
    return FHandle != INVALID_HANDLE_VALUE;
  }

  TEchoReply SendEcho4(TIPv4Address destination, std::span<const uint8_t> payload,
                       uint32_t timeoutMs, TProbeCancel& cancel) override;
  TEchoReply SendEcho6(const TIPv6Address& destination, std::span<const uint8_t> payload,
                       uint32_t timeoutMs, TProbeCancel& cancel) override;

 private:
  void RequireFamily(bool ipv6) const {
    if (ipv6 != FIPv6) throw std::logic_error("echo handle of the other address family");
  }
  void Close() {
    if (FHandle != INVALID_HANDLE_VALUE)
      FApi.IcmpCloseHandle(std::exchange(FHandle, INVALID_HANDLE_VALUE));
  }
  // Waits for the request started with `sent` (the send call's result) to finish, or for a stop.
  TEchoReply Finish(std::unique_ptr<TPendingRequest> request, DWORD sent, uint32_t timeoutMs,
                    TProbeCancel& cancel);
  void Abandon(std::unique_ptr<TPendingRequest> request);

  const TIcmpEntryPoints FApi;
  const bool FIPv6;
  HANDLE FHandle = INVALID_HANDLE_VALUE;
};

TEchoReply TIphlpapiEchoHandle::SendEcho4(TIPv4Address destination,
                                          std::span<const uint8_t> payload, uint32_t timeoutMs,
                                          TProbeCancel& cancel) {
  RequireFamily(false);
  auto request = std::make_unique<TPendingRequest>(IPv4ReplyBufferSize(payload.size()));
  const DWORD sent = FApi.IcmpSendEcho2(FHandle, request->Event(), nullptr, nullptr, destination,
                                        const_cast<uint8_t*>(payload.data()), RequestSize(payload),
                                        nullptr, request->Buffer(), request->Size(), timeoutMs);
  return Finish(std::move(request), sent, timeoutMs, cancel);
}

TEchoReply TIphlpapiEchoHandle::SendEcho6(const TIPv6Address& destination,
                                          std::span<const uint8_t> payload, uint32_t timeoutMs,
                                          TProbeCancel& cancel) {
  RequireFamily(true);
  sockaddr_in6 source{};  // the unspecified address: the system picks the source
  source.sin6_family = AF_INET6;
  sockaddr_in6 target{};
  target.sin6_family = AF_INET6;
  static_assert(sizeof(target.sin6_addr) == TIPv6Address::size());
  std::memcpy(&target.sin6_addr, destination.data(), destination.size());
  target.sin6_scope_id = destination.ScopeId;

  auto request = std::make_unique<TPendingRequest>(IPv6ReplyBufferSize(payload.size()));
  const DWORD sent =
      FApi.Icmp6SendEcho2(FHandle, request->Event(), nullptr, nullptr, &source, &target,
                          const_cast<uint8_t*>(payload.data()), RequestSize(payload), nullptr,
                          request->Buffer(), request->Size(), timeoutMs);
  return Finish(std::move(request), sent, timeoutMs, cancel);
}

TEchoReply TIphlpapiEchoHandle::Finish(std::unique_ptr<TPendingRequest> request, DWORD sent,
                                       uint32_t timeoutMs, TProbeCancel& cancel) {
  TEchoReply reply;
  if (sent == 0 && GetLastError() != ERROR_IO_PENDING) {  // refused at once
    reply.LastError = GetLastError();
    return reply;
  }
  if (sent == 0) {
    TStopEvent stop;
    bool stopped = !cancel.Arm(stop);
    if (!stopped) {
      // The system ends the request after its timeout itself; a second more is a safety net
      // for a request it never ends.
      const DWORD limit = static_cast<DWORD>(
          std::min<uint64_t>(uint64_t{timeoutMs} + 1000, uint64_t{INFINITE} - 1));
      const HANDLE events[2] = {request->Event(), stop.Get()};
      const DWORD woken = WaitForMultipleObjects(2, events, FALSE, limit);
      cancel.Disarm();
      stopped = woken == WAIT_OBJECT_0 + 1;
      if (woken != WAIT_OBJECT_0 && !stopped) {
        Abandon(std::move(request));
        reply.LastError = IP_REQ_TIMED_OUT;
        return reply;
      }
    }
    if (stopped) {
      Abandon(std::move(request));
      reply.Cancelled = true;
      return reply;
    }
  }
  const auto parse = FIPv6 ? FApi.Icmp6ParseReplies : FApi.IcmpParseReplies;
  reply.ReplyCount = parse(request->Buffer(), request->Size());
  reply.LastError = GetLastError();
  if (reply.ReplyCount != 0) {
    if (FIPv6) {
      TIcmpV6EchoReply first;
      std::memcpy(&first, request->Buffer(), sizeof first);
      reply.Status = first.Status;
      reply.RoundTripTime = first.RoundTripTime;
      reply.RoundTripMicros = uint64_t{first.RoundTripTime} * 1000;
    } else {
      ICMP_ECHO_REPLY first;
      std::memcpy(&first, request->Buffer(), sizeof first);
      reply.Status = first.Status;
      reply.RoundTripTime = first.RoundTripTime;
      reply.RoundTripMicros = uint64_t{first.RoundTripTime} * 1000;
    }
  }
  return reply;
}

// Closing the handle makes the system give up the request; it may still write into the buffer
// until it signals the event, so the buffer outlives that or, if that never comes, the process.
void TIphlpapiEchoHandle::Abandon(std::unique_ptr<TPendingRequest> request) {
  Close();
  if (WaitForSingleObject(request->Event(), 1000) != WAIT_OBJECT_0) request.release();
}

class TIphlpapiEchoService final : public TEchoService {
 public:
  explicit TIphlpapiEchoService(const TIcmpEntryPoints& api) : FApi(api) {}

  std::unique_ptr<TEchoHandle> Open(bool ipv6, std::span<const uint8_t>, uint32_t& error) override {
    // Checked before a handle exists, so that no handle is opened that could not be closed.
    Require(FApi.IcmpCloseHandle != nullptr, "IcmpCloseHandle");
    if (ipv6) {
      Require(FApi.Icmp6CreateFile != nullptr, "Icmp6CreateFile");
      Require(FApi.Icmp6SendEcho2 != nullptr, "Icmp6SendEcho2");
    } else {
      Require(FApi.IcmpCreateFile != nullptr, "IcmpCreateFile");
      Require(FApi.IcmpSendEcho2 != nullptr, "IcmpSendEcho2");
      Require(FApi.IcmpParseReplies != nullptr, "IcmpParseReplies");
    }
    auto handle = std::make_unique<TIphlpapiEchoHandle>(FApi, ipv6);
    if (!handle->Open()) {
      error = GetLastError();
      return nullptr;
    }
    // Asked only once a handle opened: a system without IPv6 echo (Wine) lacks this one too, and
    // its probes then take the path of a handle that cannot be opened, as they always did.
    if (ipv6) Require(FApi.Icmp6ParseReplies != nullptr, "Icmp6ParseReplies");
    return handle;
  }

  std::string ErrorText(uint32_t error) const override { return SystemErrorText(error); }

 private:
  void Require(bool found, const char* name) const {
    if (!FApi.LibraryLoaded) throw TEngineError(EngineTexts::IcmpLibraryMissing());
    if (!found) throw TEngineError(EngineTexts::IcmpEntryPointMissing(name));
  }

  const TIcmpEntryPoints FApi;
};

}  // namespace

TIcmpEntryPoints LoadIcmpEntryPoints() {
  TIcmpEntryPoints api;
  // By name, from the system directory only: a file of that name beside the executable or in the
  // working directory is never loaded instead.
  const HMODULE library = LoadLibraryExW(L"iphlpapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (library == nullptr) return api;
  api.LibraryLoaded = true;
  api.IcmpCreateFile = EntryPoint<TIcmpEntryPoints::CreateFunction>(library, "IcmpCreateFile");
  api.IcmpCloseHandle = EntryPoint<TIcmpEntryPoints::CloseFunction>(library, "IcmpCloseHandle");
  api.IcmpSendEcho = EntryPoint<TIcmpEntryPoints::SendEchoFunction>(library, "IcmpSendEcho");
  api.Icmp6CreateFile = EntryPoint<TIcmpEntryPoints::CreateFunction>(library, "Icmp6CreateFile");
  api.Icmp6SendEcho2 = EntryPoint<TIcmpEntryPoints::SendEcho6Function>(library, "Icmp6SendEcho2");
  api.IcmpSendEcho2 = EntryPoint<TIcmpEntryPoints::SendEcho2Function>(library, "IcmpSendEcho2");
  api.IcmpParseReplies =
      EntryPoint<TIcmpEntryPoints::ParseRepliesFunction>(library, "IcmpParseReplies");
  api.Icmp6ParseReplies =
      EntryPoint<TIcmpEntryPoints::ParseRepliesFunction>(library, "Icmp6ParseReplies");
  return api;
}

std::shared_ptr<TEchoService> PlatformEchoService() {
  // Looked up once, when the first monitor asks; the handles are the probes' own, so there is
  // nothing else for monitors to share.
  static const TIcmpEntryPoints api = LoadIcmpEntryPoints();
  return MakeIphlpapiEchoService(api);
}

std::shared_ptr<TEchoService> MakeIphlpapiEchoService(const TIcmpEntryPoints& entryPoints) {
  return std::make_shared<TIphlpapiEchoService>(entryPoints);
}

void PrepareEchoSockets() {
  // The ICMP functions need no rights: there is nothing to open before privileges go.
}

bool EchoRefusedForWantOfRights(uint32_t&) {
  return false;  // the ICMP functions need no rights
}
