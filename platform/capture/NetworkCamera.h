#pragma once
/// Network cameras: their configuration, the parts of their addresses, the masking of
/// credentials, the events their capture source posts and the texts of its failures.
///
/// Configuration. Every string value of the key
///   HKEY_LOCAL_MACHINE\Software\Tesmark\Halvard Surveillance Server\System\Network Cameras
/// is one camera: the value's name is the camera's name, its data the camera's address
///   rtsp://[user[:password]@]host[:port]/path      (also rtsps://)
///   http://[user[:password]@]host[:port]/path      (also https://; a multipart MJPEG stream)
/// RTSP runs over TCP; an address that ends with the fragment "#udp" runs it over UDP
/// (the fragment is never sent to the camera). Values of other types, and a value with
/// an empty name or empty data, are ignored.
///
/// Credentials never leave this module unmasked: MaskUrl is what every line, log and
/// title shows.
///
/// Threads: every function may be called from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/Com.h"

namespace halvard::capture {

/// The key of the network cameras, below HKEY_LOCAL_MACHINE.
inline constexpr std::string_view kNetworkCamerasPath =
    "Software\\Tesmark\\Halvard Surveillance Server\\System\\Network Cameras";

/// Events the capture source of a network camera posts to its graph (IMediaEventSink),
/// instead of ending its stream, because a camera that goes away comes back:
///   kEventNetworkCameraOffline: the camera cannot be reached or stopped sending.
///     param1 = the failure (one of the kNet* results below), param2 = 0. Posted once
///     per loss; nothing more while the camera stays away.
///   kEventNetworkCameraBack: pictures arrive again after an offline event. param1 = 0,
///     param2 = 0.
inline constexpr LONG kEventNetworkCameraOffline = 0x8000 + 0x4E0;  // EC_USER + 0x4E0
inline constexpr LONG kEventNetworkCameraBack = 0x8000 + 0x4E1;

/// Failures of a network camera (FACILITY_ITF, codes 0x4E00 ...).
inline constexpr HRESULT kNetUnreachable = static_cast<HRESULT>(0x80044E00);   ///< refused, unreachable, timed out
inline constexpr HRESULT kNetUnauthorized = static_cast<HRESULT>(0x80044E01);  ///< the camera refused the credentials
inline constexpr HRESULT kNetNoVideo = static_cast<HRESULT>(0x80044E02);       ///< the stream holds no video
inline constexpr HRESULT kNetBadScheme = static_cast<HRESULT>(0x80044E03);     ///< not rtsp, rtsps, http or https
inline constexpr HRESULT kNetBadStream = static_cast<HRESULT>(0x80044E04);     ///< unreadable or undecodable data
inline constexpr HRESULT kNetStreamLost = static_cast<HRESULT>(0x80044E05);    ///< the camera stopped sending
inline constexpr HRESULT kNetNotFound = static_cast<HRESULT>(0x80044E06);      ///< the camera has no such stream

/// One configured camera.
struct NetworkCameraConfig {
  std::string name;  ///< the value's name
  std::string url;   ///< the address as stored (with credentials and fragment)
};

/// The parts of an address that the capture source needs.
struct NetworkAddress {
  std::string scheme;    ///< lower case: "rtsp", "rtsps", "http", "https"
  std::string openUrl;   ///< what is opened: the address without its fragment
  bool rtspOverUdp = false;
};

/// Every camera of the key, in the key's value order. An absent key gives none.
[[nodiscard]] std::vector<NetworkCameraConfig> ReadNetworkCameras();

/// Parses an address; nullopt for a scheme other than the four (kNetBadScheme) or an
/// address without a host.
[[nodiscard]] std::optional<NetworkAddress> ParseNetworkAddress(std::string_view url);

/// The address with the password (or, with no password, the user name) replaced by
/// "***": "rtsp://admin:***@10.0.0.5/live". Text that is not an address is returned
/// with every "scheme://user:password@" inside it masked the same way, so that library
/// messages quoting an address can be shown too.
[[nodiscard]] std::string MaskUrl(std::string_view text);

/// A line's worth of text for a failure: "connection refused or host unreachable" ...
/// Other results give their hexadecimal code.
[[nodiscard]] std::string NetworkFailureText(HRESULT failure);

}  // namespace halvard::capture
