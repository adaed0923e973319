#pragma once
// Administrator alert mail: the error reporter hands over the text of a
// message whose kind asks for the administrator to be told. The transport
// comes from the MailTransport setting: 0 is no longer supported, 1 (MAPI)
// does not exist on this platform, 2 pipes a mail file into the mail program,
// 3 passes the mail file and the addresses as arguments. Nothing here
// reports: a failure comes back as a MailFault, which the reporter reports
// (mailAdministrator, common/error_reporter.h) as a message that is never
// mailed itself, so no mail loop.
#include <string>
#include <vector>

#include "common/reporter_platform.h"

// What kept the mail from going out: the message that says so (604 no
// transport, 65 no MAPI, 322 the mail file could not be written), its
// position in the module "mailit", and the mail file for 322; number 0 when
// nothing went wrong.
struct MailFault {
    int number = 0;
    int line = 0;
    std::string fileName;
};

// 1 when a transport took the mail, 0 otherwise (fault then says why, if
// anything went wrong rather than no mail being asked for).
int sendAdministratorMail(const std::string& mailText, MailFault& fault);

namespace admin_mail {

std::string subjectLine();
// The mail file's content for transports 2 and 3.
std::string mailFileContent(const reporter_platform::MailSettings& settings, const std::string& displayName,
                            const std::string& address, const std::string& subject, const std::string& mailText);
// The text in single quotes for /bin/sh, every ' written as '\''.
std::string shellQuote(const std::string& text);

// The transports; 1 when the mail was taken, else 0 with fault set.
int sendMailUnsupported(const std::string& displayName, const std::string& address, const std::string& mailText,
                        MailFault& fault);
int sendMailMapi(const std::string& displayName, const std::string& address, const std::string& mailText,
                 const std::string& subject, MailFault& fault);
int sendMailPipe(const reporter_platform::MailSettings& settings, const std::string& displayName,
                 const std::string& address, const std::string& mailText, const std::string& subject,
                 MailFault& fault);
int sendMailByProgram(const reporter_platform::MailSettings& settings, const std::string& displayName,
                      const std::string& address, const std::string& mailText, const std::string& subject,
                      MailFault& fault);

// The environment the mail command gets: a fixed search path and the
// caller's locale (LANG, LANGUAGE, LC_*), nothing else.
std::vector<std::string> mailCommandEnvironment();
// Runs the line through /bin/sh -c in a session of its own (no controlling
// terminal), with that environment, standard input, output and error on
// /dev/null and no other descriptor, and waits for it; the exit status, or
// -1.
int runMailCommand(const std::string& commandLine);

}  // namespace admin_mail
