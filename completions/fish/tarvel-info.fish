# fish completion for tarvel-info(1): tarvel-info [-r] [--] PATH...,
# --help and --version; files and folders are offered by default.
complete -c tarvel-info -s r -d 'Recursive to sub-folders' -n 'not contains -- -- (commandline -opc)'
complete -c tarvel-info -l help -d 'Display usage' -n 'not contains -- -- (commandline -opc)'
complete -c tarvel-info -l version -d 'Display the version' -n 'not contains -- -- (commandline -opc)'
