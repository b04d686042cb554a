#pragma once

#include <string>

// A device the hub reports as bound to the box.
struct QZDevmapinfo {
    std::string dev_model_id;
    std::string mac;
    std::string sn;
};
