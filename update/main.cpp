#include <curl/curl.h>

#include "update/frontend.h"

int main(int argc, char *argv[])
{
    // The transfer library is set up once, before any thread exists.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return update(argc, argv);
}
