// qvd300-serve: the local capture service. Web pages on this machine (the
// service's own and the allow-listed origins) capture, match, enrol and
// identify fingers through it.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "errors.h"
#include "gallery_library.h"
#include "library.h"
#include "options.h"
#include "server.h"

int main(int argc, char** argv) {
  try {
    const qvdserve::ServiceOptions options = qvdserve::parseOptions({argv + 1, argv + argc});
    if (options.help) {
      std::fputs(qvdserve::helpText().c_str(), stdout);
      // Help returns before the library is loaded, so it needs neither a sensor nor a gallery.
      return 0;
    }
    const qvdtool::Sdk& sdk = qvdtool::loadSdk(options.sensor);
    std::unique_ptr<qvdtool::Gallery> gallery;
    if (!options.gallery.empty())
      gallery = std::make_unique<qvdtool::Gallery>(options.gallery, qvdtool::GalleryAccess::Create);

    // The server gets a bare pointer, null without --gallery. Because it is declared after the
    // gallery, it is destroyed first and the pointer stays valid for its whole life.
    qvdserve::Server server(options, sdk, gallery.get());
    for (const std::string& url : server.urls()) std::printf("qvd300-serve: listening on %s\n", url.c_str());
    std::printf("qvd300-serve: %s sensor, gallery %s, page from %s\n",
                options.sensor.backend == qvdtool::Backend::Sim ? "simulated" : "USB",
                options.gallery.empty() ? "none" : options.gallery.c_str(), server.pageDir().c_str());
    // Output to a pipe or file is buffered in blocks, and main now waits for a signal; without the
    // flush these lines could stay unseen until exit.
    std::fflush(stdout);

    boost::asio::io_context signals;
    boost::asio::signal_set set(signals, SIGINT, SIGTERM);
    // The handler has nothing to do: run() blocks while this one wait is pending and returns once
    // SIGINT or SIGTERM completes it.
    set.async_wait([](const boost::system::error_code&, int) {});
    signals.run();
    std::printf("qvd300-serve: stopping\n");
    server.stop();
    return 0;
  } catch (const qvdtool::ToolError& e) {
    std::fprintf(stderr, "qvd300-serve: %s\n", e.what());
    // A ToolError chooses its own exit status, while other standard exceptions end with 1.
    return e.exitStatus();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qvd300-serve: %s\n", e.what());
    return 1;
  }
}
