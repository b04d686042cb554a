#pragma once

#include <string>

// The settings of a gateway core under test that is to reach no cloud: its
// databases in db_dir, no template download, and the cloud on a loopback
// port where nothing answers, so that its client is made but never
// connected.
void UseOfflineCoreSettings(const std::string& db_dir, int cloud_port);
