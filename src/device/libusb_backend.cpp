// The production USB backend over libusb-1.0. The devices of the driver are
// the USB devices with the controller maker's or the sensor maker's vendor
// id, in libusb's listing order. Every device object has a libusb context of
// its own, so discovery, presence probes and the library's open sensor never
// share state; opening never claims an interface (bulk reads do, see
// libusb_bulk_in.cpp), so several objects may hold the same sensor open.
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <libusb.h>

#include "device/libusb_bulk_in.h"
#include "device/libusb_event_loop.h"
#include "device/libusb_handle.h"
#include "device/usb_device.h"
#include "qvd_settings.h"

namespace qvd::usb {

namespace {

bool ofTheDriver(libusb_device* device) {
  libusb_device_descriptor d{};
  if (libusb_get_device_descriptor(device, &d) != 0) return false;
  return d.idVendor == kCypressVendorId || d.idVendor == settings::kMakerVendorId;
}

// libusb's device list, narrowed to the driver's devices; holds a reference
// on each of them.
class DriverDevices {
 public:
  explicit DriverDevices(libusb_context* context) {
    if (context == nullptr) return;
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(context, &list);
    for (ssize_t i = 0; i < n; ++i) {
      if (ofTheDriver(list[i])) devices_.push_back(libusb_ref_device(list[i]));
    }
    if (list != nullptr) libusb_free_device_list(list, 1);
  }
  ~DriverDevices() {
    for (libusb_device* d : devices_) libusb_unref_device(d);
  }
  DriverDevices(const DriverDevices&) = delete;
  DriverDevices& operator=(const DriverDevices&) = delete;

  int count() const { return static_cast<int>(std::min<std::size_t>(devices_.size(), 255)); }
  libusb_device* at(int index) const {
    return index >= 0 && index < count() ? devices_[static_cast<std::size_t>(index)] : nullptr;
  }

 private:
  std::vector<libusb_device*> devices_;
};

// The first bulk IN endpoint of the active configuration, in the order of
// interfaces, alternate settings and endpoints.
std::optional<BulkInAddress> firstBulkIn(libusb_device* device) {
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(device, &config) != 0 || config == nullptr) return std::nullopt;
  std::optional<BulkInAddress> found;
  for (int i = 0; i < config->bNumInterfaces && !found; ++i) {
    const libusb_interface& iface = config->interface[i];
    for (int a = 0; a < iface.num_altsetting && !found; ++a) {
      const libusb_interface_descriptor& alt = iface.altsetting[a];
      for (int e = 0; e < alt.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor& ep = alt.endpoint[e];
        if ((ep.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN &&
            (ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) == LIBUSB_TRANSFER_TYPE_BULK) {
          found = BulkInAddress{ep.bEndpointAddress, alt.bInterfaceNumber, alt.bAlternateSetting};
          break;
        }
      }
    }
  }
  libusb_free_config_descriptor(config);
  return found;
}

class LibusbDevice final : public UsbDevice {
 public:
  // `context` may be null (libusb found no USB on this machine): then the
  // object lists no device.
  explicit LibusbDevice(libusb_context* context)
      : context_(context), events_(context != nullptr ? std::make_unique<EventLoop>(context) : nullptr) {}

  ~LibusbDevice() override {
    close();
    retired_.clear();
    events_.reset();
    if (context_ != nullptr) libusb_exit(context_);
  }

  int deviceCount() override { return DriverDevices(context_).count(); }

  void open(int index) override {
    close();
    DriverDevices devices(context_);
    libusb_device* device = devices.at(index);
    if (device == nullptr) return;
    libusb_device_descriptor d{};
    if (libusb_get_device_descriptor(device, &d) != 0) return;
    libusb_device_handle* raw = nullptr;
    // A device that cannot be opened (no access rights, gone) leaves no
    // device open: ids 0 and no name, as for an empty slot.
    if (libusb_open(device, &raw) != 0 || raw == nullptr) return;
    auto handle = std::make_shared<DeviceHandle>(raw);
    std::unique_ptr<LibusbBulkIn> endpoint;
    if (auto address = firstBulkIn(device)) endpoint = std::make_unique<LibusbBulkIn>(handle, *events_, *address);
    std::lock_guard lock(mutex_);
    handle_ = std::move(handle);
    endpoint_ = std::move(endpoint);
    vendorId_ = d.idVendor;
    productId_ = d.idProduct;
    productIndex_ = d.iProduct;
    productName_.reset();
  }

  std::uint16_t vendorId() override {
    std::lock_guard lock(mutex_);
    return vendorId_;
  }
  std::uint16_t productId() override {
    std::lock_guard lock(mutex_);
    return productId_;
  }

  // Read from the device on first use and kept: probes that only look at the
  // ids send no request.
  std::string productName() override {
    std::shared_ptr<DeviceHandle> handle;
    std::uint8_t index;
    {
      std::lock_guard lock(mutex_);
      if (productName_) return *productName_;
      handle = handle_;
      index = productIndex_;
    }
    if (!handle || index == 0) return {};
    std::array<unsigned char, 256> text{};
    const int n = handle->with(
        [&](libusb_device_handle* h) {
          return libusb_get_string_descriptor_ascii(h, index, text.data(), static_cast<int>(text.size() - 1));
        },
        static_cast<int>(LIBUSB_ERROR_NO_DEVICE));
    if (n < 0) return {};
    std::string name(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(n));
    std::lock_guard lock(mutex_);
    if (handle == handle_) productName_ = name;
    return name;
  }

  bool controlTransfer(Direction direction, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                       std::uint8_t* buffer, int& length) override {
    std::shared_ptr<DeviceHandle> handle;
    {
      std::lock_guard lock(mutex_);
      handle = handle_;
    }
    if (!handle || length < 0 || length > 0xFFFF || (length > 0 && buffer == nullptr)) {
      length = 0;
      return false;
    }
    const int rc = handle->with(
        [&](libusb_device_handle* h) {
          return libusb_control_transfer(h, requestType(direction), request, value, index, buffer,
                                         static_cast<std::uint16_t>(length), kControlTimeoutMs);
        },
        static_cast<int>(LIBUSB_ERROR_NO_DEVICE));
    if (rc < 0) {
      length = 0;
      return false;
    }
    length = rc;
    return true;
  }

  BulkInEndpoint* bulkInEndpoint() override {
    std::lock_guard lock(mutex_);
    return endpoint_.get();
  }

  // Reads in flight are cancelled and waited for before the handle closes;
  // the endpoint object stays (refusing reads) until the device object goes,
  // since the acquisition thread may still hold it.
  void close() override {
    std::shared_ptr<DeviceHandle> handle;
    std::unique_ptr<LibusbBulkIn> endpoint;
    {
      std::lock_guard lock(mutex_);
      handle = std::move(handle_);
      endpoint = std::move(endpoint_);
      vendorId_ = 0;
      productId_ = 0;
      productIndex_ = 0;
      productName_.reset();
    }
    if (endpoint) endpoint->shutdown();
    if (events_) events_->stop();
    if (handle) handle->close();
    if (endpoint) {
      std::lock_guard lock(mutex_);
      retired_.push_back(std::move(endpoint));
    }
  }

 private:
  libusb_context* const context_;
  std::unique_ptr<EventLoop> events_;
  std::mutex mutex_;  // guards the fields below
  std::shared_ptr<DeviceHandle> handle_;
  std::unique_ptr<LibusbBulkIn> endpoint_;
  std::vector<std::unique_ptr<LibusbBulkIn>> retired_;
  std::uint16_t vendorId_ = 0;
  std::uint16_t productId_ = 0;
  std::uint8_t productIndex_ = 0;
  std::optional<std::string> productName_;
};

}  // namespace

std::unique_ptr<UsbDevice> createUsbDevice() {
  libusb_context* context = nullptr;
  // No USB at all (no usbfs, as in a container) is a bus without devices,
  // not a failure to create the object.
  if (libusb_init(&context) != 0) context = nullptr;
  auto device = std::make_unique<LibusbDevice>(context);
  if (device->deviceCount() > 0) device->open(0);
  return device;
}

}  // namespace qvd::usb
