// Network cameras: configuration, masking, enumeration, and the reader against small
// HTTP servers of the test on 127.0.0.1 (MJPEG that changes size, garbage, a refusal
// of the credentials, audio only, a closed port).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
}

#include "platform/base/Text.h"
#include "platform/capture/CaptureSource.h"
#include "platform/capture/DeviceEnumerator.h"
#include "platform/capture/NetworkCamera.h"
#include "platform/capture/NetworkSource.h"
#include "platform/capture/tests/TestSink.h"
#include "platform/media/BuiltinClasses.h"
#include "platform/registry/Registry.h"
#include "tests/support/TestSupport.h"

namespace halvard::capture {
namespace {

using Clock = std::chrono::steady_clock;

// A grey JPEG picture of the size, with a brighter left half.
std::vector<BYTE> EncodeJpeg(int width, int height) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->width = width;
  c->height = height;
  c->pix_fmt = AV_PIX_FMT_YUVJ420P;
  c->time_base = {1, 25};
  std::vector<BYTE> out;
  if (avcodec_open2(c, codec, nullptr) == 0) {
    AVFrame* f = av_frame_alloc();
    f->width = width;
    f->height = height;
    f->format = c->pix_fmt;
    (void)av_frame_get_buffer(f, 0);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        f->data[0][y * f->linesize[0] + x] = x < width / 2 ? 200 : 100;
      }
    }
    for (int p = 1; p < 3; ++p) {
      for (int y = 0; y < height / 2; ++y) {
        std::memset(f->data[p] + y * f->linesize[p], 128, static_cast<std::size_t>(width / 2));
      }
    }
    AVPacket* pkt = av_packet_alloc();
    if (avcodec_send_frame(c, f) == 0 && avcodec_receive_packet(c, pkt) == 0) {
      out.assign(pkt->data, pkt->data + pkt->size);
    }
    av_packet_free(&pkt);
    av_frame_free(&f);
  }
  avcodec_free_context(&c);
  return out;
}

enum class Serve { Mjpeg, Garbage, Unauthorized, AudioOnly };

// One HTTP server on 127.0.0.1, one client at a time.
class CTestServer {
 public:
  explicit CTestServer(Serve mode, int port = 0) : m_mode(mode) {
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    (void)::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(m_listen, 4), 0);
    socklen_t len = sizeof a;
    (void)::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    m_small = EncodeJpeg(320, 240);
    m_large = EncodeJpeg(640, 360);
    m_thread = std::thread([this] { Run(); });
  }
  ~CTestServer() { Close(); }
  void Close() {
    m_stop = true;
    if (m_listen >= 0) {
      (void)::shutdown(m_listen, SHUT_RDWR);
      (void)::close(m_listen);
      m_listen = -1;
    }
    if (m_thread.joinable()) {
      m_thread.join();
    }
  }
  [[nodiscard]] int Port() const { return m_port; }
  [[nodiscard]] std::string Url(const std::string& credentials = "") const {
    return "http://" + credentials + "127.0.0.1:" + std::to_string(m_port) + "/video";
  }
  [[nodiscard]] int Clients() const { return m_clients; }
  // After this many pictures the stream switches to 640x360.
  void SwitchSizeAfter(int pictures) { m_switchAfter = pictures; }

 private:
  void Run() {
    while (!m_stop) {
      const int client = ::accept(m_listen, nullptr, nullptr);
      if (client < 0) {
        return;
      }
      ++m_clients;
      char request[2048];
      (void)::recv(client, request, sizeof request, 0);
      Answer(client);
      (void)::close(client);
    }
  }
  bool Send(int fd, const void* data, std::size_t size) {
    return ::send(fd, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
  }
  bool Send(int fd, const std::string& s) { return Send(fd, s.data(), s.size()); }
  void Answer(int fd) {
    switch (m_mode) {
      case Serve::Unauthorized:
        (void)Send(fd, "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\nContent-Length: 0\r\n\r\n");
        return;
      case Serve::Garbage: {
        (void)Send(fd, "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n");
        std::vector<BYTE> noise(4096);
        std::uint32_t x = 12345;
        for (int i = 0; i < 400 && !m_stop; ++i) {
          for (BYTE& b : noise) {
            x = x * 1664525u + 1013904223u;
            b = static_cast<BYTE>(x >> 24);
          }
          if (!Send(fd, noise.data(), noise.size())) {
            return;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return;
      }
      case Serve::AudioOnly: {
        // One second of silence as a WAV file.
        std::vector<BYTE> wav(44 + 16000, 0);
        auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&wav[at], &v, 4); };
        auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(&wav[at], &v, 2); };
        std::memcpy(&wav[0], "RIFF", 4);
        put32(4, static_cast<std::uint32_t>(wav.size() - 8));
        std::memcpy(&wav[8], "WAVEfmt ", 8);
        put32(16, 16);
        put16(20, 1);
        put16(22, 1);
        put32(24, 8000);
        put32(28, 16000);
        put16(32, 2);
        put16(34, 16);
        std::memcpy(&wav[36], "data", 4);
        put32(40, 16000);
        (void)Send(fd, "HTTP/1.0 200 OK\r\nContent-Type: audio/wav\r\nContent-Length: " + std::to_string(wav.size()) +
                           "\r\n\r\n");
        (void)Send(fd, wav.data(), wav.size());
        return;
      }
      case Serve::Mjpeg:
        break;
    }
    if (!Send(fd, "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=frame\r\n\r\n")) {
      return;
    }
    for (int n = 0; !m_stop; ++n) {
      const std::vector<BYTE>& jpeg = m_switchAfter > 0 && n >= m_switchAfter ? m_large : m_small;
      if (!Send(fd, "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(jpeg.size()) +
                        "\r\n\r\n") ||
          !Send(fd, jpeg.data(), jpeg.size()) || !Send(fd, "\r\n")) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
  }

  Serve m_mode;
  int m_listen = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_clients{0};
  std::atomic<int> m_switchAfter{0};
  std::vector<BYTE> m_small;
  std::vector<BYTE> m_large;
  std::thread m_thread;
};

// A port of 127.0.0.1 on which nothing listens.
int ClosedPort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  (void)::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  (void)::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  (void)::close(s);
  return ntohs(a.sin_port);
}

// The events a reader posts.
struct EventLog {
  std::mutex lock;
  std::vector<std::pair<LONG, LONG_PTR>> events;
  CNetworkReader::EventSink Sink() {
    return [this](LONG code, LONG_PTR p) {
      std::lock_guard guard(lock);
      events.emplace_back(code, p);
    };
  }
  std::vector<std::pair<LONG, LONG_PTR>> Snapshot() {
    std::lock_guard guard(lock);
    return events;
  }
  bool WaitFor(std::size_t n, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (Snapshot().size() >= n) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

// Takes pictures until n came or the limit passed; the number taken.
int TakePictures(CNetworkReader& reader, FrameSize size, PixelLayout layout, int n, std::chrono::milliseconds limit,
                 std::vector<BYTE>* last = nullptr) {
  std::vector<BYTE> buffer(FrameBytes(layout, size));
  const auto end = Clock::now() + limit;
  int taken = 0;
  while (taken < n && Clock::now() < end) {
    Clock::time_point when;
    if (reader.Take(buffer.data(), buffer.size(), std::chrono::milliseconds(50), &when) == S_OK) {
      EXPECT_LE(when, Clock::now());
      ++taken;
    }
  }
  if (last != nullptr) {
    *last = buffer;
  }
  return taken;
}

// Stops the reader and says how long it took.
std::chrono::milliseconds TimedStop(CNetworkReader& reader) {
  const auto start = Clock::now();
  reader.Stop();
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

TEST(NetworkCameraAddress, ParsesTheFourSchemesAndRefusesOthers) {
  auto a = ParseNetworkAddress("RTSP://user:pw@cam.local:554/live#udp");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->scheme, "rtsp");
  EXPECT_TRUE(a->rtspOverUdp);
  EXPECT_EQ(a->openUrl, "RTSP://user:pw@cam.local:554/live");
  a = ParseNetworkAddress("https://cam/video?x=1");
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->rtspOverUdp);
  EXPECT_EQ(a->openUrl, "https://cam/video?x=1");
  EXPECT_TRUE(ParseNetworkAddress("rtsps://cam/s"));
  EXPECT_TRUE(ParseNetworkAddress("http://cam"));
  EXPECT_FALSE(ParseNetworkAddress("ftp://cam/video"));
  EXPECT_FALSE(ParseNetworkAddress("file:///etc/passwd"));
  EXPECT_FALSE(ParseNetworkAddress("/dev/video0"));
  EXPECT_FALSE(ParseNetworkAddress("http://"));
  EXPECT_FALSE(ParseNetworkAddress("http://user:pw@/x"));
  EXPECT_FALSE(ParseNetworkAddress("http://cam/x\r\nHost: other"));
}

TEST(NetworkCameraAddress, MaskHidesPasswordsAndKeepsTheRest) {
  EXPECT_EQ(MaskUrl("rtsp://admin:secret@10.0.0.5:554/live"), "rtsp://admin:***@10.0.0.5:554/live");
  EXPECT_EQ(MaskUrl("http://token@cam/x"), "http://***@cam/x");
  EXPECT_EQ(MaskUrl("http://cam/x?a=b@c"), "http://cam/x?a=b@c");
  EXPECT_EQ(MaskUrl("rtsp://a:p@ss@cam/x"), "rtsp://a:***@cam/x");
  EXPECT_EQ(MaskUrl("no address here"), "no address here");
  EXPECT_EQ(MaskUrl("[tcp] 'rtsp://u:pw@h/s' and http://v:pw2@g/ failed\n"),
            "[tcp] 'rtsp://u:***@h/s' and http://v:***@g/ failed\n");
  EXPECT_EQ(MaskUrl("rtsp://u:pw@h"), "rtsp://u:***@h");
}

class NetworkCameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HALVARD_SIMULATED_CARDS", "1", 1);
    setenv("HALVARD_V4L2_DIR", m_dir.Path().c_str(), 1);
    media::RegisterBuiltinMediaClasses();
    RegisterCaptureClasses();
  }
  void TearDown() override {
    unsetenv("HALVARD_SIMULATED_CARDS");
    unsetenv("HALVARD_V4L2_DIR");
  }
  static void AddCamera(const std::string& name, const std::string& url) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kNetworkCamerasPath, &key), ERROR_SUCCESS);
    const std::vector<BYTE> data = text::ToWideBytes(url);
    ASSERT_EQ(RegSetValueEx(key, name, REG_SZ, data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
    (void)RegCloseKey(key);
  }

  ::halvard::testing::TempDir m_dir;
  ::halvard::testing::ScopedRegistry m_registry;
};

TEST_F(NetworkCameraTest, CamerasAreListedAfterTheCardsWithUniqueNamesThatNoCardLibraryTakes) {
  AddCamera("Gate", "rtsp://u:pw@127.0.0.1:1/live");
  AddCamera("BT878 Capture 0", "http://127.0.0.1:1/x");
  AddCamera("Gate ", "");  // empty address: ignored
  {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kNetworkCamerasPath, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    const DWORD number = 7;
    ASSERT_EQ(RegSetValueEx(key, "Number", REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4), ERROR_SUCCESS);
    (void)RegCloseKey(key);
  }
  const std::vector<CaptureDevice> devices = EnumerateCaptureDevices();
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].friendlyName, "BT878 Capture 0");
  EXPECT_EQ(devices[1].friendlyName, "Gate");
  EXPECT_EQ(devices[1].devicePath, "network:Gate");
  EXPECT_EQ(devices[1].kind, DeviceKind::Network);
  EXPECT_EQ(devices[1].card, -1);
  EXPECT_EQ(devices[2].friendlyName, "BT-878 Capture 0");
  EXPECT_EQ(devices[2].devicePath, "network:BT878 Capture 0");
  EXPECT_EQ(ListDeviceNames(CLSID_VideoInputDeviceCategory),
            (std::vector<std::string>{"BT878 Capture 0", "Gate", "BT-878 Capture 0"}));
}

TEST_F(NetworkCameraTest, MjpegPicturesAreScaledWithBarsAndASizeChangeKeepsTheFormat) {
  CTestServer server(Serve::Mjpeg);
  server.SwitchSizeAfter(15);
  CNetworkReader reader("Yard", server.Url("viewer:hunter2@"));
  ASSERT_EQ(reader.Probe(std::chrono::milliseconds(3000)), S_OK);
  ASSERT_TRUE(reader.NativeSize());
  EXPECT_EQ(*reader.NativeSize(), (FrameSize{320, 240}));
  EventLog log;
  reader.SetEventSink(log.Sink());
  // 320x240 into 640x480 fills it; 640x360 leaves 60 black rows above and below.
  reader.SetFormat({640, 480}, PixelLayout::Yuy2);
  ASSERT_EQ(reader.Start(), S_OK);
  std::vector<BYTE> picture;
  EXPECT_EQ(TakePictures(reader, {640, 480}, PixelLayout::Yuy2, 40, std::chrono::seconds(8), &picture), 40);
  EXPECT_EQ(*reader.NativeSize(), (FrameSize{640, 360}));
  const auto at = [&](int x, int y) { return picture[static_cast<std::size_t>(y) * 1280 + static_cast<std::size_t>(x) * 2]; };
  EXPECT_EQ(at(100, 10), 16) << "the bar above is black";
  EXPECT_EQ(at(100, 470), 16) << "the bar below is black";
  EXPECT_GT(at(100, 240), 150) << "the left half is bright";
  EXPECT_LT(at(540, 240), 130) << "the right half is darker";
  EXPECT_LT(TimedStop(reader), std::chrono::milliseconds(2000));
  EXPECT_TRUE(log.Snapshot().empty()) << "no loss was reported";
}

TEST_F(NetworkCameraTest, RgbPicturesAreBottomUp) {
  CTestServer server(Serve::Mjpeg);
  server.SwitchSizeAfter(1);  // 640x360 from the second picture on
  CNetworkReader reader("Yard", server.Url());
  reader.SetFormat({320, 240}, PixelLayout::Rgb24);
  ASSERT_EQ(reader.Start(), S_OK);
  std::vector<BYTE> picture;
  EXPECT_EQ(TakePictures(reader, {320, 240}, PixelLayout::Rgb24, 10, std::chrono::seconds(8), &picture), 10);
  reader.Stop();
  // 640x360 into 320x240: 180 rows, 30 black rows at the top and the bottom. The DIB's
  // first row is the bottom one; the bright half is on the left in both.
  const auto at = [&](int x, int row) { return picture[static_cast<std::size_t>(row) * 960 + static_cast<std::size_t>(x) * 3]; };
  EXPECT_EQ(at(50, 5), 0);
  EXPECT_EQ(at(50, 235), 0);
  EXPECT_GT(at(50, 120), 150);
  EXPECT_LT(at(270, 120), 130);
}

TEST_F(NetworkCameraTest, ALostCameraIsReportedOnceAndItsReturnOnce) {
  auto server = std::make_unique<CTestServer>(Serve::Mjpeg);
  const int port = server->Port();
  CNetworkReader reader("Door", server->Url("u:pw@"));
  EventLog log;
  reader.SetEventSink(log.Sink());
  reader.SetFormat({320, 240}, PixelLayout::Yuy2);
  ASSERT_EQ(reader.Start(), S_OK);
  EXPECT_EQ(TakePictures(reader, {320, 240}, PixelLayout::Yuy2, 5, std::chrono::seconds(5)), 5);
  server.reset();  // the camera goes away
  ASSERT_TRUE(log.WaitFor(1, std::chrono::seconds(8)));
  // While it is away: attempts at 1 s, then 2 s later, nothing more reported.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  auto events = log.Snapshot();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, kEventNetworkCameraOffline);
  EXPECT_EQ(static_cast<HRESULT>(events[0].second), kNetStreamLost);
  server = std::make_unique<CTestServer>(Serve::Mjpeg, port);
  // The next attempt comes at most 4 s later.
  ASSERT_TRUE(log.WaitFor(2, std::chrono::seconds(8)));
  events = log.Snapshot();
  EXPECT_EQ(events[1].first, kEventNetworkCameraBack);
  EXPECT_EQ(TakePictures(reader, {320, 240}, PixelLayout::Yuy2, 5, std::chrono::seconds(5)), 5);
  EXPECT_GE(reader.Connections(), 2);
  EXPECT_LT(TimedStop(reader), std::chrono::milliseconds(2000));
  EXPECT_EQ(log.Snapshot().size(), 2u);
}

TEST_F(NetworkCameraTest, BadCamerasAreReportedOnceWithTheirReasonAndStopPromptly) {
  CTestServer garbage(Serve::Garbage);
  CTestServer unauthorized(Serve::Unauthorized);
  CTestServer audio(Serve::AudioOnly);
  const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/video";
  const struct {
    std::string url;
    HRESULT failure;
  } cases[] = {
      {closed, kNetUnreachable},
      {"rtsp://127.0.0.1:" + std::to_string(ClosedPort()) + "/live", kNetUnreachable},
      {unauthorized.Url("u:wrong@"), kNetUnauthorized},
      {garbage.Url(), kNetBadStream},
      {audio.Url(), kNetNoVideo},
      {"ftp://127.0.0.1/video", kNetBadScheme},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    CNetworkReader reader("Bad", c.url);
    EventLog log;
    reader.SetEventSink(log.Sink());
    ASSERT_EQ(reader.Start(), S_OK);
    ASSERT_TRUE(log.WaitFor(1, std::chrono::seconds(8)));
    const auto events = log.Snapshot();
    EXPECT_EQ(events[0].first, kEventNetworkCameraOffline);
    EXPECT_EQ(NetworkFailureText(static_cast<HRESULT>(events[0].second)), NetworkFailureText(c.failure));
    EXPECT_LT(TimedStop(reader), std::chrono::milliseconds(2000));
    EXPECT_EQ(log.Snapshot().size(), 1u);
  }
}

TEST_F(NetworkCameraTest, TheCaptureSourceDeliversStampedPicturesAndOffersTheCameraSize) {
  CTestServer server(Serve::Mjpeg);
  AddCamera("Porch", server.Url());
  ComPtr<IBaseFilter> source;
  ASSERT_EQ(FindDeviceFilter(CLSID_VideoInputDeviceCategory, "Porch", source.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IPin> pin;
  ASSERT_EQ(source->FindPin(L"Capture", pin.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IAMStreamConfig> config;
  ASSERT_EQ(pin.As(&config), S_OK);
  int count = 0;
  int size = 0;
  ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
  // 320x240 is in the table: no extra size.
  EXPECT_EQ(count, kCaptureFormatCount);
  const CMediaType vga = media::MakeVideoType(MEDIASUBTYPE_YUY2, 640, 480);
  ASSERT_EQ(config->SetFormat(const_cast<CMediaType*>(&vga)), S_OK);

  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(com::CreateInstance(CLSID_FilterGraph, &graph), S_OK);
  auto* sinkObject = new testing::CTestSink();
  ComPtr<IBaseFilter> sink(static_cast<IBaseFilter*>(sinkObject));
  ASSERT_EQ(graph->AddFilter(source.Get(), L"VidCap"), S_OK);
  ASSERT_EQ(graph->AddFilter(sink.Get(), L"Sink"), S_OK);
  ASSERT_EQ(graph->Connect(pin.Get(), sinkObject->InputPin()), S_OK);
  ComPtr<IMediaControl> control;
  ASSERT_EQ(graph.As(&control), S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  EXPECT_EQ(sinkObject->WaitFrames(10, 10000), 10u);
  const auto start = Clock::now();
  ASSERT_EQ(control->Stop(), S_OK);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  for (const LONG length : sinkObject->Lengths()) {
    EXPECT_EQ(length, 640 * 480 * 2);
  }
  ComPtr<IMediaEvent> events;
  ASSERT_EQ(graph.As(&events), S_OK);
  LONG code = 0;
  LONG_PTR p1 = 0;
  LONG_PTR p2 = 0;
  while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
    EXPECT_NE(code, EC_ERRORABORT);
    EXPECT_NE(code, kEventNetworkCameraOffline);
    (void)events->FreeEventParams(code, p1, p2);
  }
}

TEST_F(NetworkCameraTest, AnUnreachableCameraStillMakesASourceThatRunsAndStops) {
  AddCamera("Shed", "rtsp://admin:pw@127.0.0.1:" + std::to_string(ClosedPort()) + "/live");
  ComPtr<IBaseFilter> source;
  ASSERT_EQ(FindDeviceFilter(CLSID_VideoInputDeviceCategory, "Shed", source.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(com::CreateInstance(CLSID_FilterGraph, &graph), S_OK);
  auto* sinkObject = new testing::CTestSink();
  ComPtr<IBaseFilter> sink(static_cast<IBaseFilter*>(sinkObject));
  ASSERT_EQ(graph->AddFilter(source.Get(), L"VidCap"), S_OK);
  ASSERT_EQ(graph->AddFilter(sink.Get(), L"Sink"), S_OK);
  ComPtr<IPin> pin;
  ASSERT_EQ(source->FindPin(L"Capture", pin.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(graph->Connect(pin.Get(), sinkObject->InputPin()), S_OK);
  ComPtr<IMediaControl> control;
  ASSERT_EQ(graph.As(&control), S_OK);
  ComPtr<IMediaEvent> events;
  ASSERT_EQ(graph.As(&events), S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  LONG code = 0;
  LONG_PTR p1 = 0;
  LONG_PTR p2 = 0;
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 5000), S_OK);
  EXPECT_EQ(code, kEventNetworkCameraOffline);
  EXPECT_EQ(static_cast<HRESULT>(p1), kNetUnreachable);
  (void)events->FreeEventParams(code, p1, p2);
  const auto start = Clock::now();
  ASSERT_EQ(control->Stop(), S_OK);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(sinkObject->Lengths().size(), 0u);
}

}  // namespace
}  // namespace halvard::capture
