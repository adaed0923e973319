#pragma once
// What a web client is shown of the server's files. Messages name a relative
// path with the working folder it was resolved from (pathInMessages,
// io_utils.h), which the error log, standard error and the command line
// keep; a reply under CGI names the file as the programs built its path
// ("../data/tarvex.control"), so that pages never show where the server
// keeps its installation.
#include <string>

// On for a run that answers a web client (GET or POST); off again when the
// run is over.
void setAnsweringWebClient(bool on);

// The text for the reply: when answering a web client, with the working
// folder that pathInMessages put before relative paths taken out again;
// else unchanged.
std::string forWebClient(std::string text);
