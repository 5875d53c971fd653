#pragma once

#include <cstdint>
#include <memory>

#include "cloud/module.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo::universal {

// Turns every automatic asset conversion that adapter A reports into a journal alarm.
class MAM : public Module {
public:
    static constexpr std::int32_t ALARM_AUTO_CONVERSION = 12;

    // Hooks the client's conversion reports; they arrive on the client's thread.
    MAM(std::shared_ptr<Cloud> cloud, adapters::Client* client);

    void run();

    adapters::Client* client = nullptr;
};

}  // namespace brisq::algo::universal
