// Registration, login and "me" against a running lark-cloud.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "cloud_fixture.h"

namespace lark::test {
namespace {

using Accounts = CloudTest;

// Checks the parts of a session reply that register, login and me share: the user's email and
// nickname, the fixed plan name and integer quota fields. A new account has zero AI use, an AI
// limit of 20 and one channel.
void expect_session(const json& body, const std::string& email, const std::string& nickname) {
  ASSERT_TRUE(body.is_object()) << body;
  EXPECT_EQ(body["user"]["email"], email);
  EXPECT_EQ(body["user"]["nickname"], nickname);
  EXPECT_EQ(body["plan"]["name"], "免费版");
  const json& q = body["plan"]["quota"];
  for (const char* key : {"aiUsed", "aiLimit", "pushUsed", "pushLimit", "channelsLimit"})
    EXPECT_TRUE(q.contains(key) && q[key].is_number_integer()) << key << " in " << q;
  EXPECT_EQ(q["aiUsed"], 0);
  EXPECT_EQ(q["aiLimit"], 20);
  EXPECT_EQ(q["channelsLimit"], 1);
}

TEST_F(Accounts, RegisterLoginAndMeShareOneAccount) {
  std::string email = fresh_email("Road");
  // The spaces around the email are trimmed, so the session reports the bare address, and a null
  // invite code counts as none.
  Reply reg = api().post("/api/v1/auth/register",
                         {{"email", "  " + email + " "}, {"password", "correct horse 1"}, {"nickname", "小云雀"},
                          {"invite_code", nullptr}});
  ASSERT_EQ(reg.status, 201) << reg.text;
  expect_session(reg.body, email, "小云雀");
  std::string first = reg.body["token"];
  EXPECT_GE(first.size(), 22u);  // at least 128 random bits

  // The address is matched without regard to case.
  std::string upper = email;
  // Upper-casing every character gives another spelling of the same address for the login below.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Reply in = api().post("/api/v1/auth/login", {{"email", upper}, {"password", "correct horse 1"}});
  ASSERT_EQ(in.status, 200) << in.text;
  expect_session(in.body, email, "小云雀");
  std::string second = in.body["token"];
  // Each login issues a new token instead of returning the one from registration.
  EXPECT_NE(first, second);

  for (const std::string& token : {first, second}) {
    Reply me = api().get("/api/v1/auth/me", token);
    ASSERT_EQ(me.status, 200) << me.text;
    expect_session(me.body, email, "小云雀");
    // Only register and login hand out a token, and me reports the session without one.
    EXPECT_FALSE(me.body.contains("token"));
    EXPECT_EQ(me.body["user"]["id"], reg.body["user"]["id"]);
  }

  // Logging out ends that token only.
  EXPECT_EQ(api().post("/api/v1/auth/logout", json::object(), first).status, 200);
  EXPECT_EQ(api().get("/api/v1/auth/me", first).status, 401);
  EXPECT_EQ(api().get("/api/v1/auth/me", second).status, 200);
}

TEST_F(Accounts, NicknameMayBeLeftOutAndTakesSixteenCharacters) {
  Reply none = api().post("/api/v1/auth/register", {{"email", fresh_email("nonick")}, {"password", "12345678"}});
  ASSERT_EQ(none.status, 201) << none.text;
  // A left-out nickname is stored as the empty string, not null.
  EXPECT_EQ(none.body["user"]["nickname"], "");

  // Sixteen CJK characters take 48 UTF-8 bytes and still pass, so the limit counts characters, not
  // bytes.
  std::string sixteen = "一二三四五六七八九十甲乙丙丁戊己";
  Reply full = api().post("/api/v1/auth/register",
                          {{"email", fresh_email("nick16")}, {"password", "        "}, {"nickname", sixteen}});
  ASSERT_EQ(full.status, 201) << full.text;  // eight spaces are a valid password
  EXPECT_EQ(full.body["user"]["nickname"], sixteen);
}

TEST_F(Accounts, ValidInviteCodeAddsAiCallsToTheQuota) {
  Reply r = api().post("/api/v1/auth/register", {{"email", fresh_email("invite")},
                                                 {"password", "12345678"},
                                                 {"nickname", "受邀"},
                                                 {"invite_code", " lark2026 "}});
  ASSERT_EQ(r.status, 201) << r.text;
  // Spaces around the code are trimmed, and the code adds 30 AI calls on top of the base 20.
  EXPECT_EQ(r.body["plan"]["quota"]["aiLimit"], 20 + 30);

  // A single-use code serves once.
  Reply once = api().post("/api/v1/auth/register", {{"email", fresh_email("once1")}, {"password", "12345678"},
                                                    {"invite_code", "FRIEND-ONE"}});
  ASSERT_EQ(once.status, 201) << once.text;
  Reply twice = api().post("/api/v1/auth/register", {{"email", fresh_email("once2")}, {"password", "12345678"},
                                                     {"invite_code", "FRIEND-ONE"}});
  // The used-up code gets 422 on the invite field, the same as an unknown code, but with its own
  // message.
  EXPECT_EQ(twice.status, 422);
  EXPECT_EQ(detail_text(twice), "邀请码已用完");
  EXPECT_EQ(detail_loc(twice), "body.invite_code");
}

// One refused registration: the status expected, the field path given in the error detail, and the
// message.
struct BadRegistration {
  const char* name;
  json body;
  int status;
  const char* loc;  // empty for a text detail
  const char* msg;
};

TEST_F(Accounts, RegistrationRefusesInvalidInput) {
  // Every case shares this one address, which is registered for real only after the loop.
  const std::string e = fresh_email("bad");
  // Each case has exactly one fault, so which field's error appears is known. For example, seven
  // CJK characters are 21 bytes but still too short, because the password minimum counts
  // characters.
  const BadRegistration cases[] = {
      {"missing email", {{"password", "12345678"}}, 422, "body.email", "请填写邮箱"},
      {"email null", {{"email", nullptr}, {"password", "12345678"}}, 422, "body.email", "请填写邮箱"},
      {"email not text", {{"email", 42}, {"password", "12345678"}}, 422, "body.email", "邮箱必须是文本"},
      {"no dot after @", {{"email", "name@host"}, {"password", "12345678"}}, 422, "body.email", "请填写正确的邮箱"},
      {"two @", {{"email", "a@b@c.cn"}, {"password", "12345678"}}, 422, "body.email", "请填写正确的邮箱"},
      {"space inside", {{"email", "a b@c.cn"}, {"password", "12345678"}}, 422, "body.email", "请填写正确的邮箱"},
      {"missing password", {{"email", e}}, 422, "body.password", "请填写密码"},
      {"seven characters", {{"email", e}, {"password", "密码只有七个字"}}, 422, "body.password", "密码至少 8 位"},
      {"password not text", {{"email", e}, {"password", 12345678}}, 422, "body.password", "密码必须是文本"},
      {"nickname 17", {{"email", e}, {"password", "12345678"}, {"nickname", "一二三四五六七八九十甲乙丙丁戊己庚"}},
       422, "body.nickname", "昵称最多 16 个字"},
      {"nickname not text", {{"email", e}, {"password", "12345678"}, {"nickname", json::array()}}, 422,
       "body.nickname", "昵称必须是文本"},
      {"unknown invite", {{"email", e}, {"password", "12345678"}, {"invite_code", "NOPE"}}, 422,
       "body.invite_code", "邀请码无效"},
      // Names that could pass for someone else's, or show as nothing at all.
      {"direction override", {{"email", e}, {"password", "12345678"}, {"nickname", "管理员\u202Egnp.exe"}}, 422,
       "body.nickname", "昵称不能包含控制字符或不可见字符"},
      {"zero-width space", {{"email", e}, {"password", "12345678"}, {"nickname", "小\u200B明"}}, 422, "body.nickname",
       "昵称不能包含控制字符或不可见字符"},
      {"C0 control", {{"email", e}, {"password", "12345678"}, {"nickname", "a\tb"}}, 422, "body.nickname",
       "昵称不能包含控制字符或不可见字符"},
      {"C1 control", {{"email", e}, {"password", "12345678"}, {"nickname", "a\u0085b"}}, 422, "body.nickname",
       "昵称不能包含控制字符或不可见字符"},
      {"line separator", {{"email", e}, {"password", "12345678"}, {"nickname", "上\u2028下"}}, 422, "body.nickname",
       "昵称不能包含控制字符或不可见字符"},
      {"only invisible", {{"email", e}, {"password", "12345678"}, {"nickname", "\u2060\uFEFF"}}, 422, "body.nickname",
       "昵称不能包含控制字符或不可见字符"},
      {"only blank letters", {{"email", e}, {"password", "12345678"}, {"nickname", "\u3164\u3164"}}, 422,
       "body.nickname", "昵称不能只有空白"},
      {"only wide spaces", {{"email", e}, {"password", "12345678"}, {"nickname", "\u2003\u00A0"}}, 422,
       "body.nickname", "昵称不能只有空白"},
  };
  for (const auto& c : cases) {
    Reply r = api().post("/api/v1/auth/register", c.body);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.text;
    EXPECT_EQ(detail_loc(r), c.loc) << c.name;
    EXPECT_EQ(detail_text(r), c.msg) << c.name;
  }
  // None of them created the account.
  EXPECT_FALSE(register_user(api(), e).empty());
}

TEST_F(Accounts, RegistrationRefusesMalformedBodiesAndTakenAddresses) {
  // A body that does not parse gets 400 with a text detail, while well-formed JSON of the wrong
  // shape gets 422 located at body.
  Reply broken = api().post_text("/api/v1/auth/register", R"({"email": "a@b.cn", )");
  EXPECT_EQ(broken.status, 400);
  EXPECT_EQ(broken.body["detail"], "请求体不是有效的 JSON");

  Reply list = api().post_text("/api/v1/auth/register", R"(["a@b.cn", "12345678"])");
  EXPECT_EQ(list.status, 422);
  EXPECT_EQ(detail_loc(list), "body");

  // Bytes that are not valid UTF-8 inside a JSON string are treated like unparsable JSON and get
  // 400.
  Reply invalid_utf8 = api().post_text("/api/v1/auth/register", "{\"email\": \"\xff\xfe@b.cn\"}");
  EXPECT_EQ(invalid_utf8.status, 400);

  std::string email = fresh_email("taken");
  ASSERT_FALSE(register_user(api(), email).empty());
  std::string upper = email;
  // Changing only the case of the first letter still hits the existing account, giving 409
  // whatever the new password is.
  upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
  Reply again = api().post("/api/v1/auth/register", {{"email", upper}, {"password", "another pw 2"}});
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body["detail"], "该邮箱已注册，请直接登录");
}

TEST_F(Accounts, LoginRefusalsSayWhatIsWrong) {
  std::string email = fresh_email("login");
  ASSERT_FALSE(register_user(api(), email).empty());

  Reply wrong = api().post("/api/v1/auth/login", {{"email", email}, {"password", "wrong horse 1"}});
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(wrong.body["detail"], "邮箱或密码错误");
  EXPECT_FALSE(wrong.body.contains("token"));

  // An unknown address gets the same answer, so that addresses cannot be probed.
  Reply unknown = api().post("/api/v1/auth/login", {{"email", fresh_email("nobody")}, {"password", "whatever 1"}});
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body["detail"], "邮箱或密码错误");

  // A missing field is 422 with a location, unlike a wrong password, which is 400 with no field
  // named.
  Reply missing = api().post("/api/v1/auth/login", {{"email", email}});
  EXPECT_EQ(missing.status, 422);
  EXPECT_EQ(detail_loc(missing), "body.password");
  // An empty password counts as missing and gets the same message as leaving it out.
  Reply empty = api().post("/api/v1/auth/login", {{"email", email}, {"password", ""}});
  EXPECT_EQ(empty.status, 422);
  EXPECT_EQ(detail_text(empty), "请填写密码");
}

TEST_F(Accounts, RepeatedWrongPasswordsLockTheAddressForAWhile) {
  std::string email = fresh_email("lock");
  std::string other = fresh_email("bystander");
  ASSERT_FALSE(register_user(api(), email).empty());
  ASSERT_FALSE(register_user(api(), other).empty());

  // Guesses one to four get the plain wrong-password answer. The lock takes effect on the fifth
  // wrong guess itself, which already answers 429.
  for (int i = 1; i < 5; ++i) {
    Reply r = api().post("/api/v1/auth/login", {{"email", email}, {"password", "guess " + std::to_string(i)}});
    ASSERT_EQ(r.status, 400) << "attempt " << i;
  }
  Reply fifth = api().post("/api/v1/auth/login", {{"email", email}, {"password", "guess 5"}});
  EXPECT_EQ(fifth.status, 429);
  EXPECT_EQ(fifth.body["detail"], "密码错误次数过多，请 15 分钟后再试");

  // While locked even the right password is refused, without revealing that it was right.
  Reply right = api().post("/api/v1/auth/login", {{"email", email}, {"password", "correct horse 1"}});
  EXPECT_EQ(right.status, 429);
  EXPECT_FALSE(right.body.contains("token"));

  // The lock is on the email address and not on the client: another account signs in from the same
  // client.
  Reply bystander = api().post("/api/v1/auth/login", {{"email", other}, {"password", "correct horse 1"}});
  EXPECT_EQ(bystander.status, 200);
}

TEST_F(Accounts, NicknamesWithEmojiAndInnerSpacesAreKept) {
  for (std::string nickname : {"👨‍👩‍👧 一家", "小 明", "❤️云雀"}) {
    Reply r = api().post("/api/v1/auth/register",
                         {{"email", fresh_email("emoji")}, {"password", "correct horse 1"}, {"nickname", nickname}});
    EXPECT_EQ(r.status, 201) << nickname << ": " << r.text;
    EXPECT_EQ(r.body["user"]["nickname"], nickname);
  }
}

// Guesses sent all at once: each is counted before its password is checked, so no more than the
// allowed five are ever checked, however many arrive together.
TEST_F(Accounts, SimultaneousGuessesAreCountedBeforeTheyAreChecked) {
  std::string email = fresh_email("storm");
  ASSERT_FALSE(register_user(api(), email).empty());
  // Thirty wrong guesses at once from one address, within what one address may hold open. (All
  // wrong: a right password among the first five would clear the count, as it should, and let
  // more through.)
  std::vector<int> statuses(30);
  std::vector<std::thread> threads;
  for (int i = 0; i < 30; ++i) {
    threads.emplace_back([&, i] {
      // Each thread builds its own Api from the server's port, so no client object is shared
      // between threads.
      Api own(server().port());
      json body = {{"email", email}, {"password", "guess " + std::to_string(i)}};
      // Each thread writes only its own slot, so the vector needs no lock, and the joins below
      // order these writes before the counts.
      statuses[i] = own.post("/api/v1/auth/login", body).status;
    });
  }
  for (auto& t : threads) t.join();
  // Five are checked: four answered "wrong", the fifth already with the lock; the rest never reach
  // the password check.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 400), 4);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), 26);
  // Even the right password is refused once all thirty have been counted.
  EXPECT_EQ(api().post("/api/v1/auth/login", {{"email", email}, {"password", "correct horse 1"}}).status, 429);
}

// An attacker at one address slows guesses at that address; the owner signs in from elsewhere.
// Guesses from many addresses meet a slower limit for the whole account, which the address the
// owner signed in from before does not meet.
TEST_F(Accounts, GuessesElsewhereDoNotLockTheOwnerOut) {
  std::string email = fresh_email("owner");
  ASSERT_FALSE(register_user(api(), email).empty());  // from 127.0.0.1
  auto login = [&](const std::string& from, const std::string& password) {
    // Api takes the client address to appear from, so each call below counts against that address.
    return Api(server().port(), from).post("/api/v1/auth/login", {{"email", email}, {"password", password}});
  };
  for (int i = 1; i <= 4; ++i) ASSERT_EQ(login("127.0.1.2", "guess " + std::to_string(i)).status, 400) << i;
  Reply fifth = login("127.0.1.2", "guess 5");
  EXPECT_EQ(fifth.status, 429);
  EXPECT_EQ(fifth.body["detail"], "密码错误次数过多，请 15 分钟后再试");
  EXPECT_EQ(login("127.0.1.2", "correct horse 1").status, 429);
  // The owner's earlier address and an address with no failures both still get in with the right
  // password.
  EXPECT_EQ(login("127.0.0.1", "correct horse 1").status, 200);
  EXPECT_EQ(login("127.0.1.3", "correct horse 1").status, 200);

  // Three more addresses bring the account to 20 wrong passwords within the hour.
  std::vector<std::thread> attackers;
  // Five guesses from each of three addresses add 15 to the first five, giving 5 + 3 × 5 = 20 for
  // the account.
  for (const char* from : {"127.0.1.4", "127.0.1.5", "127.0.1.6"})
    attackers.emplace_back([&, from] {
      // The replies are not checked, because only the account-wide total matters here.
      for (int i = 1; i <= 5; ++i) login(from, "guess " + std::to_string(i));
    });
  for (auto& t : attackers) t.join();
  Reply stranger = login("127.0.1.7", "correct horse 1");
  // A new address with no failures of its own now meets the account-wide lock. Only the start of
  // the message is checked, which leaves the wait it names open.
  EXPECT_EQ(stranger.status, 429);
  EXPECT_EQ(stranger.body["detail"].get<std::string>().rfind("密码错误次数过多，请 ", 0), 0u) << stranger.text;
  EXPECT_EQ(login("127.0.0.1", "correct horse 1").status, 200);
  EXPECT_EQ(login("127.0.1.3", "correct horse 1").status, 200);
  // A wrong password from such an address is still answered as merely wrong (400), not as locked.
  EXPECT_EQ(login("127.0.1.3", "wrong again").status, 400);
}

TEST_F(Accounts, SuccessfulLoginClearsEarlierFailures) {
  std::string email = fresh_email("reset");
  ASSERT_FALSE(register_user(api(), email).empty());
  // The test runs two rounds of four failures. If a success did not reset the count, the first
  // failure of round two would be the fifth and get 429.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 4; ++i)
      ASSERT_EQ(api().post("/api/v1/auth/login", {{"email", email}, {"password", "nope nope"}}).status, 400);
    ASSERT_EQ(api().post("/api/v1/auth/login", {{"email", email}, {"password", "correct horse 1"}}).status, 200)
        << "round " << round;
  }
}

TEST_F(Accounts, SqlMetacharactersAreStoredAsText) {
  // Quotes, a comment marker and a statement separator in each field must come back as plain text.
  std::string nickname = "');DROP TABLE--";
  std::string email = "o'brien\"--" + fresh_email("sql");
  Reply r = api().post("/api/v1/auth/register", {{"email", email}, {"password", "' OR '1'='1"}, {"nickname", nickname}});
  ASSERT_EQ(r.status, 201) << r.text;
  Reply me = api().get("/api/v1/auth/me", r.body["token"]);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.body["user"]["nickname"], nickname);
  EXPECT_EQ(me.body["user"]["email"], email);
  // An email that is an SQL condition matches no account and gets the ordinary 400.
  EXPECT_EQ(api().post("/api/v1/auth/login", {{"email", "' OR 1=1 --@x.cn"}, {"password", "' OR '1'='1"}}).status, 400);
  // The quoted password matches only as exact text for its own account.
  EXPECT_EQ(api().post("/api/v1/auth/login", {{"email", email}, {"password", "' OR '1'='1"}}).status, 200);
}

}  // namespace
}  // namespace lark::test
