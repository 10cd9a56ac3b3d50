#pragma once

class QNetworkRequest;

namespace marlune {

// Lets a file fetch (an attachment, an avatar, an icon) trust the API's test
// roots (MARLUNE_API_TLS_ROOTS) besides the system's: a test or local server
// hands out file addresses on its own host, under that root. Without the
// variable, or when its file holds no certificate, the request is unchanged.
void trustApiTestRoots(QNetworkRequest& request);

}  // namespace marlune
