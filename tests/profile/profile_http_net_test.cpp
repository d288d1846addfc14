// Profile XML files over HTTP from nginx on 127.0.0.1: read whole through the resource broker,
// by the toolkit and by the converter, with errors that show a URL's password masked.
#include <gtest/gtest.h>

#include <string>

#include "net_test_util.h"
#include "orv_error.h"
#include "profile/djv_profile.h"

namespace {

using namespace orv_test;
using Orvane::AutoPtr;
using Orvane::DjVu::Profile;

class ProfileHttp : public NetTest {};

const std::string kNamespace = "urn:pixfold:djvu/1.0/profile/";

TEST_F(ProfileHttp, AProfileIsReadWholeFromAnHttpServer) {
  // Longer than one read of the cached storage, so its end is found by reading, not by a size.
  const std::string description(200000, 'd');
  const std::string profile = "<?xml version=\"1.0\"?>\n<profile xmlns=\"" + kNamespace +
                              "\" name=\"remote\" gamma=\"2.3\" description=\"" + description + "\"/>\n";
  writeWholeFile(www() + "/profile.xml", profile);
  Nginx nginx(pki(), serverDir("nginx"), www());
  const std::string url = nginx.url("/profile.xml");

  AutoPtr<Profile> p = Profile::createFromXmlFile(str(url));
  EXPECT_EQ(std::string(p->getName().c_str()), "remote");
  EXPECT_EQ(p->getDescription().getLength(), int32_t(description.size()));
  const Profile* constP = p.get();
  EXPECT_EQ(constP->getSettings().params.gamma, 23u);

  // The converter takes the same URL.
  const std::string pgm = path("in.pgm");
  std::string image = "P5\n64 64\n255\n";
  for (int i = 0; i < 64 * 64; ++i) image += char(i % 64 * 4);
  writeWholeFile(pgm, image);
  std::string said;
  const std::string out = path("out.djvu");
  ASSERT_EQ(runStatus(std::string(PIXFOLD_EXE) + " -profxml " + shellQuote(url) + " " + shellQuote(pgm) + " " +
                          shellQuote(out),
                      &said),
            0)
      << said;
  EXPECT_NE(runOracle("djvudump " + shellQuote(out)).find("gamma=2.3"), std::string::npos);

  // A missing resource behind a URL with a password: the error names the URL with the password masked.
  const std::string secretUrl = "http://user:secret@127.0.0.1:" + std::to_string(nginx.port()) + "/missing.xml";
  try {
    Profile::createFromXmlFile(str(secretUrl));
    ADD_FAILURE() << "no error";
  } catch (const Orvane::Exception& e) {
    const std::string message = e.what();
    EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    EXPECT_NE(message.find("404"), std::string::npos) << message;
  }
}

}  // namespace
