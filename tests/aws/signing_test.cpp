// SigV4 signing: AWS's published test vectors, the header normalisation
// rules, and a cross-check against botocore's independent signer.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "aws/AwsRequestService.h"
#include "framework/TeskPrototypeEnvironment.h"

namespace {

constexpr int64_t kSuiteTime = 1440938160; // 20150830T123600Z

struct SigningFixture : ::testing::Test {
    std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
    ManualClock clock{kSuiteTime};
    TeskPrototypeEnvironment environment{"signing", log, &clock};
    AwsRequestService service{environment};

    AmazonRequest suiteRequest(int method, const std::string& body = "") {
        AmazonRequest request;
        request.credentials.accessKeyId = "AKIDEXAMPLE";
        request.credentials.secretAccessKey = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
        request.credentials.region = "us-east-1";
        request.method = method;
        request.host = "example.amazonaws.com";
        request.service = "service";
        request.body = body;
        return request;
    }

    std::string signature(AmazonRequest& request) {
        EXPECT_TRUE(service.signRequest(request));
        const std::string& authorization = request.headers["Authorization"];
        return authorization.substr(authorization.rfind('=') + 1);
    }
};

TEST_F(SigningFixture, PublishedVectorsGiveThePublishedSignatures) {
    auto getVanilla = suiteRequest(0);
    EXPECT_EQ(signature(getVanilla), "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31");
    EXPECT_EQ(getVanilla.headers["Authorization"],
              "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
              "SignedHeaders=host;x-amz-date, "
              "Signature=5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31");
    EXPECT_EQ(getVanilla.headers["x-amz-date"], "20150830T123600Z");

    auto queryOrder = suiteRequest(0);
    queryOrder.queryParameters = {{"Param2", "value2"}, {"Param1", "value1"}};
    EXPECT_EQ(signature(queryOrder), "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500");
    EXPECT_EQ(queryOrder.query, "Param1=value1&Param2=value2");

    auto postVanilla = suiteRequest(1);
    EXPECT_EQ(signature(postVanilla), "5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b");

    auto formPost = suiteRequest(1, "Param1=value1");
    formPost.headers["Content-Type"] = "application/x-www-form-urlencoded";
    EXPECT_EQ(signature(formPost), "ff11897932ad3f4e8b18135d722051e5ac45fc38421b1da7b9d196a0fe09473a");
}

// S3's own published example (GET Object with a Range): the payload hash is
// the one the request carries in x-amz-content-sha256, and the method names
// beyond GET and POST are signed as they are sent.
TEST_F(SigningFixture, S3PublishedExampleAndItsMethods) {
    clock.set(1369353600); // 20130524T000000Z
    AmazonRequest get;
    get.credentials.accessKeyId = "AKIAIOSFODNN7EXAMPLE";
    get.credentials.secretAccessKey = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
    get.credentials.region = "us-east-1";
    get.method = 0;
    get.host = "examplebucket.s3.amazonaws.com";
    get.path = "/test.txt";
    get.service = "s3";
    get.headers["Range"] = "bytes=0-9";
    get.headers["x-amz-content-sha256"] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    EXPECT_EQ(signature(get), "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
    EXPECT_NE(get.headers["Authorization"].find("SignedHeaders=host;range;x-amz-content-sha256;x-amz-date,"),
              std::string::npos);

    // The same request under each other method signs differently, so no
    // method is signed as another.
    std::set<std::string> signatures;
    for (int method : {0, 1, 2, 3, 4}) {
        auto request = suiteRequest(method);
        signatures.insert(signature(request));
    }
    EXPECT_EQ(signatures.size(), 5u);
}

TEST_F(SigningFixture, HeaderNamesAreFoldedAndValuesTrimmedButSentAsGiven) {
    auto request = suiteRequest(1, "{}");
    request.headers["Content-Type"] = "application/x-amz-json-1.0";
    request.headers["X-Blank"] = "   ";
    request.headers["X-Spaced"] = "  one   two  ";
    ASSERT_TRUE(service.signRequest(request));
    EXPECT_EQ(request.headers.count("X-Blank"), 0u);
    EXPECT_EQ(request.headers.count("x-blank"), 0u);
    EXPECT_EQ(request.headers.count("Content-Type"), 0u);
    EXPECT_EQ(request.headers["content-type"], "application/x-amz-json-1.0");
    EXPECT_EQ(request.headers["x-spaced"], "  one   two  ");
    EXPECT_NE(request.headers["Authorization"].find("SignedHeaders=content-type;host;x-amz-date;x-spaced,"),
              std::string::npos);

    // The trimmed value is what is signed: the same request with the value
    // already trimmed must carry the same signature.
    auto trimmed = suiteRequest(1, "{}");
    trimmed.headers["Content-Type"] = "application/x-amz-json-1.0";
    trimmed.headers["X-Spaced"] = "one two";
    ASSERT_TRUE(service.signRequest(trimmed));
    EXPECT_EQ(trimmed.headers["Authorization"], request.headers["Authorization"]);
}

TEST_F(SigningFixture, StringHelpers) {
    EXPECT_EQ(AwsRequestService::trimSpaces("  a   b  "), "a b");
    EXPECT_EQ(AwsRequestService::trimSpaces("    "), "");
    EXPECT_EQ(AwsRequestService::trimSpaces("\ta  b\t"), "\ta b\t");
    EXPECT_EQ(AwsRequestService::lowercase("X-Amz-Target"), "x-amz-target");
    EXPECT_EQ(AwsRequestService::sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // RFC 4231 test case 2.
    EXPECT_EQ(AwsRequestService::hexEncode(AwsRequestService::hmac("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST_F(SigningFixture, ScopeRegionHostAndTokenRules) {
    auto noRegion = suiteRequest(0);
    noRegion.credentials.region.clear();
    ASSERT_TRUE(service.signRequest(noRegion));
    EXPECT_NE(noRegion.headers["Authorization"].find("/20150830/us-east-1/service/aws4_request"), std::string::npos);

    auto noHost = suiteRequest(0);
    noHost.host.clear();
    ASSERT_TRUE(service.signRequest(noHost));
    EXPECT_NE(noHost.headers["Authorization"].find("SignedHeaders=x-amz-date,"), std::string::npos);

    auto withToken = suiteRequest(0);
    withToken.credentials.sessionToken = "TOKEN";
    withToken.headers["X-Amz-Security-Token"] = "caller's own";
    ASSERT_TRUE(service.signRequest(withToken));
    EXPECT_EQ(withToken.headers["x-amz-security-token"], "TOKEN");
    EXPECT_NE(withToken.headers["Authorization"].find("SignedHeaders=host;x-amz-date;x-amz-security-token,"),
              std::string::npos);
}

TEST_F(SigningFixture, TimeStampsAreUtcAndZeroPadded) {
    clock.set(1704164645); // 2024-01-02T03:04:05Z
    auto request = suiteRequest(0);
    ASSERT_TRUE(service.signRequest(request));
    EXPECT_EQ(request.headers["x-amz-date"], "20240102T030405Z");
    EXPECT_NE(request.headers["Authorization"].find("Credential=AKIDEXAMPLE/20240102/"), std::string::npos);
}

TEST_F(SigningFixture, QueryParametersAreEscapedAsSigV4Requires) {
    auto request = suiteRequest(0);
    request.queryParameters = {{"RoleArn", "arn:aws:iam::123456789012:role/a b~c"}, {"Action", "AssumeRole"}};
    ASSERT_TRUE(service.signRequest(request));
    EXPECT_EQ(request.query, "Action=AssumeRole&RoleArn=arn%3Aaws%3Aiam%3A%3A123456789012%3Arole%2Fa%20b~c");
}

// --- cross-check against botocore -------------------------------------------

std::string botocoreAuthorization(const AmazonRequest& unsignedRequest, const std::string& query) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    auto field = [&](const char* name, const std::string& value) {
        writer.Key(name);
        writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
    };
    field("method", unsignedRequest.method == 0 ? "GET" : "POST");
    field("host", unsignedRequest.host);
    field("path", unsignedRequest.path);
    field("query", query);
    field("body", unsignedRequest.body);
    field("access", unsignedRequest.credentials.accessKeyId);
    field("secret", unsignedRequest.credentials.secretAccessKey);
    field("token", unsignedRequest.credentials.sessionToken);
    field("region", unsignedRequest.credentials.region.empty() ? "us-east-1" : unsignedRequest.credentials.region);
    field("service", unsignedRequest.service);
    field("time", "20150830T123600Z");
    writer.Key("headers");
    writer.StartObject();
    for (const auto& header : unsignedRequest.headers) {
        writer.Key(header.first.c_str());
        writer.String(header.second.c_str());
    }
    writer.EndObject();
    writer.EndObject();

    char path[] = "/tmp/botocore-sign-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return "";
    ::close(fd);
    std::ofstream(path) << buffer.GetString();
    std::string command = std::string("python3 " DDB_TEST_SUPPORT_DIR "/botocore_sign.py ") + path + " 2>/dev/null";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[512];
        while (size_t got = fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, got);
        int status = pclose(pipe);
        if (WEXITSTATUS(status) == 3) output = "unavailable";
    }
    std::remove(path);
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

struct CrossCheck {
    const char* name;
    int method;
    const char* host;
    const char* service;
    const char* region;
    const char* token;
    bool dynamodbHeaders;
    bool stsQuery;
};

void PrintTo(const CrossCheck& c, std::ostream* out) { *out << c.name; }

class BotocoreCrossCheck : public SigningFixture, public ::testing::WithParamInterface<CrossCheck> {};

TEST_P(BotocoreCrossCheck, SameSignatureAsBotocore) {
    const CrossCheck& c = GetParam();
    AmazonRequest request;
    request.credentials.accessKeyId = "AKIDEXAMPLE";
    request.credentials.secretAccessKey = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
    request.credentials.region = c.region;
    request.credentials.sessionToken = c.token;
    request.method = c.method;
    request.host = c.host;
    request.service = c.service;
    std::string query;
    if (c.dynamodbHeaders) {
        request.headers["Content-Type"] = "application/x-amz-json-1.0";
        request.headers["X-Amz-Target"] = "DynamoDB_20120810.Scan";
        request.body = R"({"TableName":"orders","Segment":3,"TotalSegments":8})";
    }
    if (c.stsQuery) {
        request.headers["Content-Type"] = "application/json";
        request.headers["Accept"] = "application/json";
        request.queryParameters = {{"Action", "AssumeRole"},
                                   {"RoleArn", "arn:aws:iam::123456789012:role/backup"},
                                   {"RoleSessionName", "ZNTR"},
                                   {"Version", "2011-06-15"}};
        query = "Action=AssumeRole&RoleArn=arn%3Aaws%3Aiam%3A%3A123456789012%3Arole%2Fbackup&"
                "RoleSessionName=ZNTR&Version=2011-06-15";
    }
    std::string expected = botocoreAuthorization(request, query);
    if (expected == "unavailable") GTEST_SKIP() << "botocore is not installed";
    ASSERT_FALSE(expected.empty());
    ASSERT_TRUE(service.signRequest(request));
    EXPECT_EQ(request.headers["Authorization"], expected);
}

INSTANTIATE_TEST_SUITE_P(
    DynamoDBAndSts, BotocoreCrossCheck,
    ::testing::Values(CrossCheck{"ScanNoToken", 1, "dynamodb.eu-west-1.amazonaws.com", "dynamodb", "eu-west-1", "",
                                 true, false},
                      CrossCheck{"ScanWithToken", 1, "dynamodb.us-east-1.amazonaws.com", "dynamodb", "us-east-1",
                                 "IQoJb3JpZ2luX2VjEXAMPLETOKEN", true, false},
                      CrossCheck{"StreamsChina", 1, "streams.dynamodb.cn-north-1.amazonaws.com.cn", "dynamodb",
                                 "cn-north-1", "", true, false},
                      CrossCheck{"StsGetWithQuery", 0, "sts.eu-central-1.amazonaws.com", "sts", "eu-central-1",
                                 "TOKEN/with+odd=chars", false, true}),
    [](const ::testing::TestParamInfo<CrossCheck>& info) { return std::string(info.param.name); });

} // namespace
