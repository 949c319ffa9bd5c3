/*
 * Builds the Linux update Service by filling its function slots with lambdas. One HTTP getter and
 * the bundle id are each copied into the lambdas that use them.
 */
#include "update/linux/service.h"

#include "update/linux/process.h"
#include "update/linux/replace.h"

namespace update::sys {

Service make_service(HttpOptions http_options, std::string bundle_id) {
    HttpGet http = curl_get(std::move(http_options));
    Service s;
    s.check = [http, bundle_id](const CheckRequest& request) {
        CheckRequest r = request;
        // The installation is looked up again on every check, replacing whatever the request
        // carried.
        r.installation = running_installation(bundle_id);
        return update::check(http, r);
    };
    s.download = [http](const FoundUpdate& found, const std::string& pubkey) {
        return update::download(http, found, pubkey);
    };
    s.verify = [](const FoundUpdate& found, const std::string& bytes, const std::string& pubkey) {
        return update::verify(found, bytes, pubkey);
    };
    s.install = [bundle_id](const FoundUpdate& found, const std::string& bytes) {
        // Only bundle_id is set, so the defaults apply: pkexec for administrator rights and the
        // root-only check for the helper.
        InstallOptions options;
        options.bundle_id = bundle_id;
        return install(found, bytes, options);
    };
    s.restart = [](const std::filesystem::path& program) { return exec_with_own_arguments(program); };
    return s;
}

}  // namespace update::sys
