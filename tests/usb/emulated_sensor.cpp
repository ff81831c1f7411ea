/*
 * Emulates USB devices below libusb by answering the usbfs ioctls that umockdev redirects from a
 * device node. Plugging writes a device's sysfs data and descriptors into the testbed and attaches
 * a handler to its node; from then on each ioctl arrives in one dispatcher. Control URBs are
 * answered during submission, while bulk URBs become reads of a simulated sensor and wait in a
 * list. Finished, discarded and failed URBs stay in that list until the host reaps them. One mutex
 * guards the list, the counters and the halted and gone states, because tests unplug, halt and
 * count while the host is working.
 */
#include "emulated_sensor.h"

#include <sys/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <umockdev.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "qvdsim/sim_backend.h"

namespace qvdtest {

namespace {

constexpr std::uint8_t kBulkInAddress = 0x86;  // what the backend must find
constexpr std::uint8_t kProductStringIndex = 2;
constexpr std::uint8_t kMakerStringIndex = 1;
// A host controller takes a while to unlink a URB: a discarded URB comes
// back this much later, so a host that does not wait for it would be seen.
constexpr auto kUnlinkTime = std::chrono::milliseconds(20);

// USB descriptors are little-endian: 0x04B4 is appended as B4 04.
void put16(std::vector<std::uint8_t>& v, unsigned x) {
  v.push_back(static_cast<std::uint8_t>(x & 0xFF));
  v.push_back(static_cast<std::uint8_t>((x >> 8) & 0xFF));
}

// Builds the 18 bytes of a USB 2.0 device descriptor, with a control packet size of 64. The last
// two bytes say that there is no serial number string and one configuration.
std::vector<std::uint8_t> deviceDescriptor(const UsbIdentity& id) {
  std::vector<std::uint8_t> d = {18, 1};
  put16(d, 0x0200);
  d.insert(d.end(), {0x00, 0x00, 0x00, 64});
  put16(d, id.vendorId);
  put16(d, id.productId);
  put16(d, 0x0100);
  d.insert(d.end(), {kMakerStringIndex, kProductStringIndex, 0, 1});
  return d;
}

// Appends a 7-byte endpoint descriptor. Type 2 is bulk and 3 is interrupt, and bit 7 of the
// address marks IN. Only the interrupt endpoint gets a polling interval other than 0.
void endpoint(std::vector<std::uint8_t>& d, std::uint8_t address, std::uint8_t type) {
  d.insert(d.end(), {7, 5, address, type});
  put16(d, 512);
  d.push_back(type == 3 ? 1 : 0);
}

// One configuration, one vendor interface. The sensor's bulk IN endpoint
// comes after a bulk OUT and an interrupt IN endpoint, so only a backend that
// looks for the first bulk IN finds it.
std::vector<std::uint8_t> configDescriptor(bool withBulkIn) {
  std::vector<std::uint8_t> d = {9, 2, 0, 0, 1, 1, 0, 0x80, 50};
  // Without the bulk IN the interface keeps just its bulk OUT endpoint, which is how a foreign
  // device looks to the backend.
  const std::uint8_t endpoints = withBulkIn ? 3 : 1;
  d.insert(d.end(), {9, 4, 0, 0, endpoints, 0xFF, 0, 0, 0});
  endpoint(d, 0x02, 2);
  if (withBulkIn) {
    endpoint(d, 0x81, 3);
    endpoint(d, kBulkInAddress, 2);
  }
  // The total length is known only now, so it replaces the two zeros from the start: 9 + 9 + 3 x 7
  // = 39 with the bulk IN, 9 + 9 + 7 = 25 without.
  d[2] = static_cast<std::uint8_t>(d.size() & 0xFF);
  d[3] = static_cast<std::uint8_t>(d.size() >> 8);
  return d;
}

// Each byte of the text becomes one UTF-16 unit after the two header bytes, so "QVD" gives 8
// bytes. The length must fit in one byte, which limits the text to 126 characters.
std::vector<std::uint8_t> stringDescriptor(const std::string& text) {
  std::vector<std::uint8_t> d = {0, 3};
  for (char c : text) put16(d, static_cast<unsigned char>(c));
  d[0] = static_cast<std::uint8_t>(d.size());
  return d;
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string s;
  // Two digits and the terminating zero that snprintf writes.
  char b[3];
  for (std::uint8_t x : bytes) {
    std::snprintf(b, sizeof b, "%02x", x);
    s += b;
  }
  return s;
}

// Turns a GLib failure into an exception. The message is copied first, because the GError is freed
// here before the throw.
void check(bool ok, GError* error, const char* what) {
  if (ok) return;
  std::string text = std::string(what) + ": " + (error != nullptr ? error->message : "failed");
  if (error != nullptr) g_error_free(error);
  throw std::runtime_error(text);
}

// The error is a positive errno value that the caller's ioctl reports along with a result of -1;
// with success it is 0.
void complete(UMockdevIoctlClient* client, long result, int error) {
  umockdev_ioctl_client_complete(client, result, error);
}

// Follows the pointer stored at the offset and makes a local copy of the caller's memory behind
// it. The result is a new reference that the caller of this function must release; a failure
// throws.
UMockdevIoctlData* resolve(UMockdevIoctlData* data, std::size_t offset, std::size_t length) {
  GError* error = nullptr;
  UMockdevIoctlData* child = umockdev_ioctl_data_resolve(data, offset, length, &error);
  check(child != nullptr, error, "resolving ioctl data");
  return child;
}

}  // namespace

Testbed::Testbed() : testbed_(umockdev_testbed_new()) {
  if (testbed_ == nullptr) throw std::runtime_error("no umockdev testbed");
}

Testbed::~Testbed() { g_object_unref(testbed_); }

std::string Testbed::rootDir() const {
  gchar* dir = umockdev_testbed_get_root_dir(testbed_);
  std::string s = dir != nullptr ? dir : "";
  g_free(dir);
  return s;
}

// A URB from its submission until it is reaped. It owns one reference each to the URB data and the
// buffer, so it must not be copied: two owners would release them twice.
struct EmulatedDevice::Urb {
  UMockdevIoctlData* data = nullptr;    // the usbdevfs_urb, as the handler sees it
  UMockdevIoctlData* buffer = nullptr;  // its buffer
  // The URB's address in the host process. A discard request names its URB by this address alone.
  std::uintptr_t clientAddress = 0;
  // Set only for URBs that were queued at the sensor; halt() uses it to leave control URBs alone.
  bool bulk = false;
  bool ready = false;  // complete, waiting to be reaped (from reapableAt on)
  // The default lies in the past, so a URB that completes normally can be reaped at once; only a
  // discard moves it into the future.
  std::chrono::steady_clock::time_point reapableAt{};
  int status = 0;
  int actual = 0;
  // The read of the simulated sensor that serves a bulk URB.
  std::unique_ptr<qvd::usb::Overlapped> ov;
  // Set while the sensor holds a read for this URB. Such a read has to be given back through
  // finishRead before the URB is dropped.
  std::unique_ptr<qvd::usb::ReadContext> simRead;

  Urb() = default;
  Urb(const Urb&) = delete;
  Urb& operator=(const Urb&) = delete;
  ~Urb() {
    if (buffer != nullptr) g_object_unref(buffer);
    if (data != nullptr) g_object_unref(data);
  }
  usbdevfs_urb* urb() const { return reinterpret_cast<usbdevfs_urb*>(data->data); }
};

EmulatedDevice::EmulatedDevice(Testbed& testbed, const qvdsim::SensorConfig& config, std::uint32_t capabilities)
    : testbed_(testbed), capabilities_(capabilities) {
  auto& bus = qvdsim::Bus::instance();
  sensor_ = bus.plug(config);
  simDevice_ = qvdsim::createSimDevice();
  if (!simDevice_) throw std::runtime_error("no simulated device object");
  // The sensor just plugged is the last on the simulated bus, so its index is the count minus one,
  // 0 for the first.
  simDevice_->open(static_cast<int>(bus.deviceCount()) - 1);
  plugInto(testbed, UsbIdentity{config.vendorId, config.productId, config.productName}, true);
}

// A foreign device has no simulated sensor behind it: vendor requests stall and bulk URBs are
// rejected with EINVAL.
EmulatedDevice::EmulatedDevice(Testbed& testbed, const UsbIdentity& identity)
    : testbed_(testbed), capabilities_(kScatterGatherHost) {
  plugInto(testbed, identity, false);
}

// Describes the device to umockdev and attaches the ioctl handler. Device number 5, for example,
// gets the node /dev/bus/usb/001/005 and the device numbers 189:4, as minors on bus 1 start at 0.
void EmulatedDevice::plugInto(Testbed& testbed, const UsbIdentity& identity, bool withBulkIn) {
  identity_ = identity;
  const int devnum = testbed.nextDeviceNumber();
  char node[32];
  std::snprintf(node, sizeof node, "bus/usb/001/%03d", devnum);
  devnode_ = std::string("/dev/") + node;
  syspath_ = "/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(devnum);
  // The sysfs descriptors file holds the device descriptor followed directly by the configuration,
  // so a host can learn both without opening the node.
  std::vector<std::uint8_t> descriptors = deviceDescriptor(identity);
  const std::vector<std::uint8_t> config = configDescriptor(withBulkIn);
  descriptors.insert(descriptors.end(), config.begin(), config.end());
  char ids[160];
  std::snprintf(ids, sizeof ids,
                "E: BUSNUM=001\nE: DEVNUM=%03d\nE: PRODUCT=%x/%x/100\n"
                "A: idVendor=%04x\nA: idProduct=%04x\nA: devnum=%d\nA: dev=189:%d\n",
                devnum, identity.vendorId, identity.productId, identity.vendorId, identity.productId, devnum,
                devnum - 1);
  const std::string text = "P: " + syspath_ + "\nN: " + node + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n" +
                           "E: DEVNAME=" + devnode_ + "\n" + ids + "A: product=" + identity.product +
                           "\nA: busnum=1\nA: speed=480\nA: bConfigurationValue=1\nA: bNumConfigurations=1\n" +
                           "H: descriptors=" + hex(descriptors) + "\n";
  GError* error = nullptr;
  check(umockdev_testbed_add_from_string(testbed.get(), text.c_str(), &error) != 0, error, "adding a USB device");
  handler_ = umockdev_ioctl_base_new();
  // The handler keeps the plain this pointer, so the object must not move or go away before the
  // destructor has detached the handler.
  g_signal_connect_data(handler_, "handle-ioctl", reinterpret_cast<GCallback>(&EmulatedDevice::onIoctl), this,
                        nullptr, static_cast<GConnectFlags>(0));
  check(umockdev_testbed_attach_ioctl(testbed.get(), devnode_.c_str(), handler_, &error) != 0, error,
        "attaching the ioctl handler");
}

EmulatedDevice::~EmulatedDevice() {
  // Detached first, so that no new ioctl is routed to an object being torn down.
  umockdev_testbed_detach_ioctl(testbed_.get(), devnode_.c_str(), nullptr);
  g_object_unref(handler_);
  std::lock_guard lock(mutex_);
  // Each read the simulated sensor still holds is taken back before the
  // sensor's device object goes.
  qvd::usb::BulkInEndpoint* ep = simDevice_ ? simDevice_->bulkInEndpoint() : nullptr;
  for (auto& urb : urbs_) {
    if (urb->simRead && ep != nullptr) {
      std::uint32_t length = 0;
      // A null buffer with length 0 is used throughout to end a read whose data nobody wants.
      ep->finishRead(nullptr, length, *urb->ov, std::move(urb->simRead));
    }
  }
  urbs_.clear();
}

// Static entry point for GLib: self is the pointer given when the signal was connected. TRUE tells
// umockdev that the ioctl was handled here.
int EmulatedDevice::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
  return static_cast<EmulatedDevice*>(self)->handle(client) ? TRUE : FALSE;
}

EmulatedDevice::Counters EmulatedDevice::counters() const {
  // The copy is made under the lock, so its counters belong to the same moment.
  std::lock_guard lock(mutex_);
  return counters_;
}

// Sends each ioctl to its handler. Returning true means that the client has been or will be
// completed here, and each path must do so exactly once, or the host's ioctl would hang.
bool EmulatedDevice::handle(UMockdevIoctlClient* client) {
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData* caps = resolve(arg, 0, sizeof(std::uint32_t));
      std::memcpy(caps->data, &capabilities_, sizeof(std::uint32_t));
      complete(client, 0, 0);
      g_object_unref(caps);
      return true;
    }
    case USBDEVFS_SUBMITURB:
      submit(client);
      return true;
    // Both forms are answered immediately, with EAGAIN when nothing can be reaped yet.
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
      reap(client);
      return true;
    case USBDEVFS_DISCARDURB:
      discard(client);
      return true;
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_SETINTERFACE: {
      std::lock_guard lock(mutex_);
      // Checked before counting, so a claim or release after an unplug does not change the
      // counters.
      if (gone_) {
        complete(client, -1, ENODEV);
        return true;
      }
      if (request == USBDEVFS_CLAIMINTERFACE) ++counters_.claims;
      if (request == USBDEVFS_RELEASEINTERFACE) ++counters_.releases;
      if (request == USBDEVFS_CLEAR_HALT) {
        ++counters_.clearHalts;
        // Ends the halt: bulk URBs submitted after this reach the sensor again instead of failing
        // with EPIPE.
        halted_ = false;
      }
      complete(client, 0, 0);
      return true;
    }
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_IOCTL:
      complete(client, -1, ENODATA);  // no kernel driver is bound
      return true;
    default: {
      std::lock_guard lock(mutex_);
      // Counted as well as printed, so that a test can demand that the backend needs nothing
      // beyond the ioctls above.
      ++counters_.unknownIoctls;
      std::fprintf(stderr, "emulated USB device: unhandled ioctl 0x%lx\n", request);
      complete(client, -1, ENOTTY);
      return true;
    }
  }
}

// Takes over one URB from the host. A refusal of the ioctl itself drops the URB, whereas a
// transfer that fails, such as a stalled control request, is accepted and shows its error when
// reaped.
void EmulatedDevice::submit(UMockdevIoctlClient* client) {
  auto urb = std::make_unique<Urb>();
  urb->data = resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(usbdevfs_urb));
  urb->clientAddress = urb->data->client_addr;
  usbdevfs_urb* u = urb->urb();
  if (u->buffer_length > 0) {
    urb->buffer = resolve(urb->data, offsetof(usbdevfs_urb, buffer), static_cast<std::size_t>(u->buffer_length));
  }
  std::lock_guard lock(mutex_);
  if (gone_) {
    complete(client, -1, ENODEV);
    return;
  }
  if (u->type == USBDEVFS_URB_TYPE_CONTROL) {
    // A control URB starts with the 8-byte setup packet, so a shorter buffer cannot be decoded.
    if (urb->buffer == nullptr || u->buffer_length < 8) {
      complete(client, -1, EINVAL);
      return;
    }
    // Only the part after the setup packet is data: a buffer of 89 bytes leaves room for 81. The
    // actual length reported later likewise excludes the 8 bytes.
    int length = u->buffer_length - 8;
    const bool ok = control(urb->buffer->data, urb->buffer->data + 8, length);
    urb->ready = true;
    urb->status = ok ? 0 : -EPIPE;
    urb->actual = ok ? length : 0;
  } else if (u->type == USBDEVFS_URB_TYPE_BULK && u->endpoint == kBulkInAddress && simDevice_ &&
             urb->buffer != nullptr) {
    ++counters_.bulkUrbs;
    if (halted_) {
      // Completed on the spot and never queued at the sensor, so it does not enter the queued
      // counter.
      urb->ready = true;
      urb->status = -EPIPE;
    } else {
      qvd::usb::BulkInEndpoint* ep = simDevice_->bulkInEndpoint();
      urb->ov = std::make_unique<qvd::usb::Overlapped>();
      // The sensor is given the URB's own buffer and Overlapped, so both stay with the Urb until
      // the read is finished.
      urb->simRead = ep->beginRead(urb->buffer->data, static_cast<std::uint32_t>(u->buffer_length), *urb->ov);
      if (ep->usbStatus() != 0 || ep->systemStatus() != 0) {
        // Even a refused read has to be finished. The URB is then dropped without entering the
        // list, so nothing is left to reap.
        std::uint32_t length = 0;
        ep->finishRead(nullptr, length, *urb->ov, std::move(urb->simRead));
        complete(client, -1, ENODEV);  // the sensor refused: as a device gone
        return;
      }
      urb->bulk = true;
      // The count is raised first, so the maximum includes this URB.
      counters_.maxQueued = std::max(counters_.maxQueued, ++counters_.queued);
    }
  } else {
    complete(client, -1, EINVAL);
    return;
  }
  // Appending keeps the list in submission order, which pollBulk() and reap() rely on.
  urbs_.push_back(std::move(urb));
  complete(client, 0, 0);
}

// Collects reads that the sensor has completed, without blocking. The caller must hold the mutex.
void EmulatedDevice::pollBulk() {
  qvd::usb::BulkInEndpoint* ep = simDevice_ ? simDevice_->bulkInEndpoint() : nullptr;
  if (ep == nullptr) return;
  // The sensor answers reads in the order they were queued.
  for (auto& urb : urbs_) {
    if (urb->ready || !urb->simRead) continue;
    // The first unfinished read ends the search, since none behind it can be done earlier.
    if (!ep->waitForRead(*urb->ov, 0)) return;
    std::uint32_t length = static_cast<std::uint32_t>(urb->urb()->buffer_length);
    const bool ok = ep->finishRead(urb->buffer->data, length, *urb->ov, std::move(urb->simRead));
    urb->ready = true;
    // A read that the sensor failed reaches the host as a protocol error without data; the
    // submission itself had succeeded.
    urb->status = ok ? 0 : -EPROTO;
    urb->actual = ok ? static_cast<int>(length) : 0;
    --counters_.queued;
    if (ok) counters_.bulkBytes += length;
  }
}

// Hands back one URB per call, the oldest that is ready and due.
void EmulatedDevice::reap(UMockdevIoctlClient* client) {
  std::unique_ptr<Urb> done;
  {
    std::lock_guard lock(mutex_);
    // Completed sensor reads are noticed here, when the host asks, and not by a thread of the
    // device's own.
    pollBulk();
    const auto now = std::chrono::steady_clock::now();
    auto it = std::find_if(urbs_.begin(), urbs_.end(),
                           [now](const auto& u) { return u->ready && u->reapableAt <= now; });
    if (it == urbs_.end()) {
      // ENODEV is held back until the list is empty, so after an unplug the host first gets back
      // every URB it still owns.
      complete(client, -1, gone_ && urbs_.empty() ? ENODEV : EAGAIN);
      return;
    }
    // Moved out under the lock, so no other call can find it. The local pointer keeps the data
    // alive until the client is completed.
    done = std::move(*it);
    urbs_.erase(it);
  }
  usbdevfs_urb* u = done->urb();
  // Filled in before the client is completed, because the host reads the result as soon as its
  // ioctl returns.
  u->status = done->status;
  u->actual_length = done->actual;
  // The argument points to the caller's URB pointer; the kernel stores the
  // address of the finished URB there.
  UMockdevIoctlData* slot = resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(void*));
  umockdev_ioctl_data_set_ptr(slot, 0, done->data);
  complete(client, 0, 0);
  g_object_unref(slot);
}

// Cancels a pending URB. The ioctl only starts this: the URB itself comes back through a later
// reap.
void EmulatedDevice::discard(UMockdevIoctlClient* client) {
  std::uintptr_t address = 0;
  // The argument is the URB's address itself. It is only compared, so the memory behind it is not
  // fetched again.
  std::memcpy(&address, umockdev_ioctl_client_get_arg(client)->data, sizeof address);
  std::lock_guard lock(mutex_);
  auto it = std::find_if(urbs_.begin(), urbs_.end(),
                         [address](const auto& u) { return u->clientAddress == address && !u->ready; });
  if (it == urbs_.end()) {
    complete(client, -1, EINVAL);  // already complete: the caller reaps it
    return;
  }
  Urb& urb = **it;
  if (urb.simRead) {
    std::uint32_t length = 0;
    simDevice_->bulkInEndpoint()->finishRead(nullptr, length, *urb.ov, std::move(urb.simRead));
    --counters_.queued;
  }
  urb.ready = true;
  // With the 20 ms delay, a reap 5 ms after the discard gets EAGAIN, and one after 25 ms gets the
  // URB with -ENOENT.
  urb.reapableAt = std::chrono::steady_clock::now() + kUnlinkTime;
  urb.status = -ENOENT;
  urb.actual = 0;
  ++counters_.discarded;
  complete(client, 0, 0);
}

// Answers one control request; the setup must hold 8 bytes. Length comes in as the buffer's room
// and goes out as the bytes transferred, and false means a stall. For example, C0 AE 00 00 00 00
// 51 00 is vendor request 174 from device to host with 81 bytes.
bool EmulatedDevice::control(const std::uint8_t* setup, std::uint8_t* data, int& length) {
  const std::uint8_t type = setup[0];
  const std::uint8_t request = setup[1];
  const auto value = static_cast<std::uint16_t>(setup[2] | (setup[3] << 8));
  const auto index = static_cast<std::uint16_t>(setup[4] | (setup[5] << 8));
  // The host's buffer and the length in the setup packet both limit the transfer; the smaller one
  // counts.
  length = std::min(length, setup[6] | (setup[7] << 8));
  if ((type & 0x60) == 0x00) {  // standard request
    // Standard requests other than reading a descriptor are accepted without effect and without
    // data.
    if (request != 6 || (type & 0x80) == 0) {
      length = 0;
      return true;
    }
    std::vector<std::uint8_t> answer;
    const int descriptorType = value >> 8, descriptorIndex = value & 0xFF;
    if (descriptorType == 1) answer = deviceDescriptor(identity_);
    // Only a device made from a sensor configuration has the simulated device, so this repeats the
    // same layout that was written to sysfs.
    if (descriptorType == 2) answer = configDescriptor(simDevice_ != nullptr);
    if (descriptorType == 3) {
      ++counters_.stringReads;
      // Index 0 is the list of languages, here only 0x0409, US English. A host reads it before
      // asking for a text.
      if (descriptorIndex == 0) answer = {4, 3, 0x09, 0x04};
      if (descriptorIndex == kProductStringIndex) answer = stringDescriptor(identity_.product);
      if (descriptorIndex == kMakerStringIndex) answer = stringDescriptor("QVD");
    }
    if (answer.empty()) return false;  // stall
    // A shorter request gets the start of the descriptor: asking for 9 of the 39 configuration
    // bytes yields just the header with the total length.
    length = std::min(length, static_cast<int>(answer.size()));
    std::memcpy(data, answer.data(), static_cast<std::size_t>(length));
    return true;
  }
  if ((type & 0x60) != 0x40 || !simDevice_) return false;
  const auto direction = (type & 0x80) ? qvd::usb::Direction::DeviceToHost : qvd::usb::Direction::HostToDevice;
  // Vendor requests go on to the simulated sensor, which updates the length. A request without
  // data passes a null pointer.
  return simDevice_->controlTransfer(direction, request, value, index, length > 0 ? data : nullptr, length);
}

// Removes the device while the host may still be using it. A second call does nothing.
void EmulatedDevice::unplug() {
  {
    std::lock_guard lock(mutex_);
    if (gone_) return;
    // Set under the same lock that submit() takes, so no URB can slip into the list after the loop
    // below.
    gone_ = true;
    // As the kernel does on a disconnect: everything in flight comes back
    // with -ESHUTDOWN, to be reaped.
    qvd::usb::BulkInEndpoint* ep = simDevice_ ? simDevice_->bulkInEndpoint() : nullptr;
    for (auto& urb : urbs_) {
      // A URB already finished keeps its own status and data.
      if (urb->ready) continue;
      if (urb->simRead && ep != nullptr) {
        std::uint32_t length = 0;
        ep->finishRead(nullptr, length, *urb->ov, std::move(urb->simRead));
        --counters_.queued;
      }
      urb->ready = true;
      urb->status = -ESHUTDOWN;
      urb->actual = 0;
    }
  }
  // The lock is released by now, so the handler can still answer the host while the removal is
  // announced. The uevent refers to the sysfs entry, so it goes out before the entry is removed.
  umockdev_testbed_uevent(testbed_.get(), ("/sys" + syspath_).c_str(), "remove");
  umockdev_testbed_remove_device(testbed_.get(), ("/sys" + syspath_).c_str());
  if (sensor_) qvdsim::Bus::instance().unplug(sensor_);
}

// Stalls the bulk endpoint: reads in flight end with EPIPE, and later ones do too until the host
// clears the halt. Control requests keep working.
void EmulatedDevice::halt() {
  std::lock_guard lock(mutex_);
  halted_ = true;
  qvd::usb::BulkInEndpoint* ep = simDevice_ ? simDevice_->bulkInEndpoint() : nullptr;
  for (auto& urb : urbs_) {
    if (urb->ready || !urb->bulk) continue;
    if (urb->simRead && ep != nullptr) {
      std::uint32_t length = 0;
      ep->finishRead(nullptr, length, *urb->ov, std::move(urb->simRead));
      --counters_.queued;
    }
    urb->ready = true;
    urb->status = -EPIPE;
    urb->actual = 0;
  }
}

}  // namespace qvdtest
